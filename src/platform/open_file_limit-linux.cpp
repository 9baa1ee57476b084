#include <sys/resource.h>

#include "platform/open_file_limit.hpp"

namespace vf {

// Desktop sessions start programs with a soft limit of 1024 under a far higher hard one, and
// a few hundred held connections would reach it. Children (the converter, the opener) inherit
// the raised limit.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vf
