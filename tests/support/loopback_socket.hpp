#pragma once
// A blocking TCP socket connected to 127.0.0.1:port. Header-only and plain POSIX, so that the
// benchmark's standalone programs can use it as well as the tests.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// Darwin declares MSG_NOSIGNAL only from macOS 11 on; the socket also carries SO_NOSIGPIPE there.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace vf::test {

// A TCP socket that is close-on-exec and whose writes to a closed peer fail with EPIPE instead
// of raising SIGPIPE; -1 on failure.
inline int stream_socket() {
#if defined(SOCK_CLOEXEC)
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
}

// The connected socket (see stream_socket), or -1 when nothing could be connected.
inline int connect_loopback(std::uint16_t port) {
  int fd = stream_socket();
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vf::test
