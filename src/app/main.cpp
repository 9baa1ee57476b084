#include "app/startup.hpp"

int main() { return vf::run_program(); }
