#include "platform/open_file_limit.hpp"

#include <sys/resource.h>
#include <sys/sysctl.h>
#include <sys/syslimits.h>

#include <algorithm>

namespace vf {

namespace {

// The most descriptors the kernel gives one process (kern.maxfilesperproc); OPEN_MAX where it
// cannot be read.
rlim_t most_per_process() {
  int most = 0;
  std::size_t size = sizeof most;
  if (::sysctlbyname("kern.maxfilesperproc", &most, &size, nullptr, 0) != 0 || most <= 0)
    return OPEN_MAX;
  return static_cast<rlim_t>(most);
}

}  // namespace

// setrlimit(2) refuses a soft limit of RLIMIT_NOFILE above OPEN_MAX, and one above
// kern.maxfilesperproc would not be honoured: the soft limit goes to the least of the three.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min({limit.rlim_max, static_cast<rlim_t>(OPEN_MAX), most_per_process()});
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vf
