// A window module that loads as a library but calls a function that no library provides: the
// program must find that out when it loads the module and open the browser instead, rather than
// end at the module's first call.

#include "platform/window_module_abi.h"

extern "C" int vf_window_kit_that_is_not_installed(const vf_window_args* args);

extern "C" VF_WINDOW_EXPORT int versefold_window_run(const vf_window_args* args, char*, size_t) {
  return vf_window_kit_that_is_not_installed(args);
}
