#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/folder_entries.hpp"

namespace vf {

// getdents64 on the descriptor itself: no directory stream, so no extra fstat or fcntl.
bool for_each_entry(int dir_fd, const std::function<void(const char* name, bool folder)>& each) {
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

namespace {

// Set once statx has been refused as a call (an older kernel, a seccomp filter, a container's
// policy): from then on every status is read with fstatat. Any thread may read or set it.
std::atomic<bool> statx_refused{false};

}  // namespace

// statx asks for the three fields alone; where the system refuses the call itself (ENOSYS,
// or EPERM from a filter, which no entry's own status gives), fstatat reads them instead.
std::optional<entry_status> status_in(int dir_fd, const char* name) {
  if (statx_refused.load(std::memory_order_relaxed)) return status_by_fstatat(dir_fd, name);
  struct statx st;
  if (::statx(dir_fd, name, 0, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) != 0) {
    if (errno != ENOSYS && errno != EPERM) return std::nullopt;
    statx_refused.store(true, std::memory_order_relaxed);
    return status_by_fstatat(dir_fd, name);
  }
  entry_status s;
  s.regular = S_ISREG(st.stx_mode);
  s.size = st.stx_size;
  s.mtime.tv_sec = static_cast<std::time_t>(st.stx_mtime.tv_sec);
  s.mtime.tv_nsec = static_cast<long>(st.stx_mtime.tv_nsec);
  return s;
}

}  // namespace vf
