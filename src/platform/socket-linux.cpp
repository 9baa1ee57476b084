#include "platform/socket.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>

namespace vf {

void forbid_sigpipe_on_socket(int) {}  // MSG_NOSIGNAL on every send does it

ssize_t send_gathered(int fd, const iovec* parts, int count) {
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(parts);
  m.msg_iovlen = static_cast<std::size_t>(count);
  return ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t send_file_some(int fd, int file, std::uint64_t offset, std::uint64_t length) {
  off_t off = static_cast<off_t>(offset);
  return ::sendfile(fd, file, &off, std::min<std::uint64_t>(length, 1u << 30));
}

}  // namespace vf
