#include <fcntl.h>
#include <sys/stat.h>

#include "platform/folder_entries.hpp"
#include "platform/stat_time.hpp"

namespace vf {

std::optional<entry_status> status_by_fstatat(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, 0) != 0) return std::nullopt;
  entry_status s;
  s.regular = S_ISREG(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime = modification_time(st);
  return s;
}

}  // namespace vf
