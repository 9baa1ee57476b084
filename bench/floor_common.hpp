#pragma once
// What the benchmark's two floor servers share: a loopback listener and a gathered send. Each
// floor does only the work the program must do, with the plainest system calls for it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vfbench {

// A listening socket on 127.0.0.1:`port`, or -1 after saying why on standard error (`who`
// names the floor).
inline int listen_loopback(std::uint16_t port, int backlog, const char* who) {
  const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, backlog) != 0) {
    std::fprintf(stderr, "%s: listen: ", who);
    std::perror(nullptr);
    return -1;
  }
  return ls;
}

// Sends the `count` buffers at `p` whole, as many at a time as one sendmsg takes; the buffers'
// entries are advanced as they go. False when the peer is gone.
inline bool send_gathered(int fd, iovec* p, int count) {
  while (count > 0) {
    msghdr m{};
    m.msg_iov = p;
    m.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n <= 0) return false;
    for (std::size_t done = static_cast<std::size_t>(n); done > 0 && count > 0;) {
      if (done >= p->iov_len) {
        done -= p->iov_len;
        ++p;
        --count;
      } else {
        p->iov_base = static_cast<char*>(p->iov_base) + done;
        p->iov_len -= done;
        done = 0;
      }
    }
    while (count > 0 && p->iov_len == 0) {
      ++p;
      --count;
    }
  }
  return true;
}

}  // namespace vfbench
