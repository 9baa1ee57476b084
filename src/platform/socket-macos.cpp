#include "platform/socket.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vf {

void forbid_sigpipe_on_socket(int fd) {
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}

ssize_t send_gathered(int fd, const iovec* parts, int count) {
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(parts);
  m.msg_iovlen = count;
#if defined(MSG_NOSIGNAL)
  return ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
#else
  return ::sendmsg(fd, &m, MSG_DONTWAIT);       // SO_NOSIGPIPE is set on the socket instead
#endif
}

// Darwin's sendfile(2): the file first, then the socket, and the count as a value-result
// argument (0 would mean "to the end of the file", so it is never asked for). On a
// non-blocking socket whose buffer fills up, the call fails with EAGAIN and still reports what
// it sent; that part counts as sent. The bytes go from the file to the socket in the kernel,
// so no buffer of this thread's own holds them (a secondary thread's stack is 512 KiB).
ssize_t send_file_some(int fd, int file, std::uint64_t offset, std::uint64_t length) {
  constexpr std::uint64_t most_per_call = 1u << 30;
  if (length == 0) return 0;
  off_t len = static_cast<off_t>(std::min(length, most_per_call));
  if (::sendfile(file, fd, static_cast<off_t>(offset), &len, nullptr, 0) == 0)
    return static_cast<ssize_t>(len);  // 0 when `offset` lies beyond the end of the file
  if ((errno == EAGAIN || errno == EINTR) && len > 0) return static_cast<ssize_t>(len);
  return -1;
}

}  // namespace vf
