#include "platform/socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vf {

void forbid_sigpipe_on_socket(int fd) {
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}

ssize_t send_some(int fd, const void* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  return ::send(fd, data, size, 0);  // SO_NOSIGPIPE is set on the socket instead
#endif
}

ssize_t send_gathered(int fd, const iovec* parts, int count) {
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(parts);
  m.msg_iovlen = count;
#if defined(MSG_NOSIGNAL)
  return ::sendmsg(fd, &m, MSG_NOSIGNAL);
#else
  return ::sendmsg(fd, &m, 0);       // SO_NOSIGPIPE is set on the socket instead
#endif
}

// The part goes through a buffer here: one read at `offset`, then one send of what was read
// (a short send leaves the rest to be read again on the next try).
ssize_t send_file_some(int fd, int file, std::uint64_t offset, std::uint64_t length) {
  char buf[256 * 1024];
  const ssize_t got =
      ::pread(file, buf, std::min<std::uint64_t>(length, sizeof buf), static_cast<off_t>(offset));
  if (got <= 0) return got;
  return send_some(fd, buf, static_cast<std::size_t>(got));
}

}  // namespace vf
