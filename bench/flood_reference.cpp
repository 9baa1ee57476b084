// The least server that judges each connection's account on its accepting thread: one thread
// accepts, asks the kernel's socket diagnostics (one netlink query) whose the peer's socket is,
// answers another account's connection with a fixed 403 and closes it, and answers its own
// account's request with a page of PAGE_BYTES, then closes. Nothing else runs: the reference
// for the owner's latency during a foreign flood.
// Usage: flood_reference PORT PAGE_BYTES
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The account of the socket at the other end of `fd`; -1 when the kernel does not say.
long peer_uid(int nl, int fd, unsigned seq) {
  sockaddr_in peer{}, local{};
  socklen_t pl = sizeof peer, ll = sizeof local;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0)
    return -1;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.nlh.nlmsg_seq = seq;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  std::memcpy(msg.req.id.idiag_src, &peer.sin_addr, 4);
  msg.req.id.idiag_sport = peer.sin_port;
  std::memcpy(msg.req.id.idiag_dst, &local.sin_addr, 4);
  msg.req.id.idiag_dport = local.sin_port;
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return -1;
  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    if (n <= 0) return -1;
    long long len = n;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return -1;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return m->idiag_inode == 0 ? -1 : static_cast<long>(m->idiag_uid);
    }
  }
}

void send_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT PAGE_BYTES\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string page(static_cast<std::size_t>(std::atol(argv[2])), 'p');
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                         "Content-Length: " + std::to_string(page.size()) +
                         "\r\nConnection: close\r\n\r\n" + page;
  const std::string refused =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n"
      "Connection: close\r\n\r\n403 Forbidden\n";
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (nl < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(ls, SOMAXCONN) != 0) {
    std::perror("flood_reference");
    return 1;
  }
  const long own = static_cast<long>(::geteuid());
  for (unsigned seq = 1;; ++seq) {
    const int fd = ::accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (peer_uid(nl, fd, seq) != own) {
      send_all(fd, refused);
    } else {
      // The owner's request: read to the end of its head, answer, close.
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      send_all(fd, ok);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}
