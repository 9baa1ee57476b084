#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "platform/folder_entries.hpp"

namespace vf {

// getdents64 on the descriptor itself: no directory stream, so no extra fstat or fcntl.
bool for_each_entry(int dir_fd, entry_visitor each) {
  alignas(dirent64) std::array<char, 32 * 1024> buf;
  for (;;) {
    const ssize_t got = ::getdents64(dir_fd, buf.data(), buf.size());
    if (got == 0) return true;
    if (got < 0) return false;
    for (ssize_t at = 0; at < got;) {
      dirent64 e;
      // The record's fixed part, copied out so that nothing is read through a misaligned type.
      std::memcpy(&e, buf.data() + at, offsetof(dirent64, d_name));
      const char* name = buf.data() + at + offsetof(dirent64, d_name);
      at += e.d_reclen;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      each(name, e.d_type == DT_DIR);
    }
  }
}

// fstatat (newfstatat): statx with the three fields alone costs more for each entry, as it
// clears and copies out a larger record, and a listing reads two statuses of every file.
std::optional<entry_status> status_in(int dir_fd, const char* name) {
  return status_by_fstatat(dir_fd, name);
}

}  // namespace vf
