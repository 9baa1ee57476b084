#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_entries.hpp"

namespace vf {

bool for_each_entry(int dir_fd, entry_visitor each) {
  // The stream takes a descriptor of its own, so the caller's stays open.
  const int own = ::dup(dir_fd);
  if (own < 0) return false;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return false;
  }
  bool whole = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      whole = errno == 0;
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    each(name, e->d_type == DT_DIR);
  }
  ::closedir(dir);
  return whole;
}

std::optional<entry_status> status_in(int dir_fd, const char* name) {
  return status_by_fstatat(dir_fd, name);
}

}  // namespace vf
