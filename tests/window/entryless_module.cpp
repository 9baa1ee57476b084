// A shared library that loads but has no window entry: the program must say that the module
// beside it is no window module and open the browser instead.

extern "C" __attribute__((visibility("default"))) int versefold_something_else() { return 0; }
