#pragma once
// How a fuzz target reports a broken property: a short message on standard error, then abort(),
// which libFuzzer treats as a crash and answers by saving the input.

#include <cstdio>
#include <cstdlib>

namespace vf::fuzz {

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "broken property: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

}  // namespace vf::fuzz
