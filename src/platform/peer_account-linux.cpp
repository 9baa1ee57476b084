#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/peer_account.hpp"
#include "platform/unique_fd.hpp"

namespace vf {

namespace {

// Copies the address and port of `a` (IPv4 or IPv6) into the socket id's fields.
bool fill_end(const sockaddr_storage& a, __be32 (&addr)[4], __be16& port) {
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    std::memcpy(addr, &in.sin_addr, sizeof in.sin_addr);
    port = in.sin_port;
    return true;
  }
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    std::memcpy(addr, &in6.sin6_addr, sizeof in6.sin6_addr);
    port = in6.sin6_port;
    return true;
  }
  return false;
}

struct socket_facts {
  uid_t uid;
  bool orphaned;  // no process holds it any more (closed, or lingering in TIME_WAIT)
};

// What the kernel's socket diagnostics say of the TCP socket bound to `peer` and connected to
// `local`, by an exact lookup; nothing when it cannot be found.
std::optional<socket_facts> socket_owner(const sockaddr_storage& peer,
                                         const sockaddr_storage& local) {
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<__u8>(peer.ss_family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The socket looked for is the peer's: its own end is the peer address, its far end ours.
  if (!fill_end(peer, msg.req.id.idiag_src, msg.req.id.idiag_sport) ||
      !fill_end(local, msg.req.id.idiag_dst, msg.req.id.idiag_dport))
    return std::nullopt;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  unique_fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl.valid()) return std::nullopt;
  timeval patience{1, 0};  // the kernel answers at once; never hold a connection on it
  ::setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof msg))
    return std::nullopt;

  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = ::recv(nl.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    long long len = n;  // wider than nlmsg_len (32-bit unsigned): NLMSG_OK compares signed
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return socket_facts{static_cast<uid_t>(m->idiag_uid), m->idiag_inode == 0};
    }
  }
}

class kernel_lookup final : public peer_account_lookup {
 public:
  peer_account of_connection(int fd) const override {
    sockaddr_storage peer{}, local{};
    socklen_t peer_len = sizeof peer, local_len = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        peer.ss_family != local.ss_family)
      return peer_account::unknown;
    auto owner = socket_owner(peer, local);
    if (!owner) return peer_account::unknown;
    // A socket its process has already closed can read no answer, and its owner shows as root
    // once it lingers: counted as another account's, so that closing early slips nothing past.
    if (owner->orphaned) return peer_account::other;
    return owner->uid == ::geteuid() ? peer_account::own : peer_account::other;
  }
};

}  // namespace

std::shared_ptr<const peer_account_lookup> system_peer_account_lookup() {
  static const auto lookup = std::make_shared<const kernel_lookup>();
  return lookup;
}

}  // namespace vf
