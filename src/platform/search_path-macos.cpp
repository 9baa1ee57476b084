#include "platform/search_path.hpp"

#include <stdlib.h>

namespace vf {

namespace {

// The PATH that launchd gives an application started from the Dock, the Finder or Launchpad.
constexpr const char* launchd_path = "/usr/bin:/bin:/usr/sbin:/sbin";

}  // namespace

// Only launchd's own PATH (or none) is completed: one that a terminal or a caller chose is kept
// as it is.
void complete_search_path() {
  const char* path = ::getenv("PATH");
  if (path != nullptr && std::string_view(path) != launchd_path) return;
  const std::string completed =
      search_path_with(launchd_path, {"/opt/homebrew/bin", "/usr/local/bin"});
  ::setenv("PATH", completed.c_str(), 1);
}

}  // namespace vf
