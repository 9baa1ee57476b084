#include "platform/peer_account-linux.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/mutex.hpp"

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

// How many bytes of a socket id's address field an address of `family` fills.
std::size_t address_bytes(int family) { return family == AF_INET ? 4 : 16; }

// Whether the kernel's answer is about the socket asked for: in one of the states asked, with
// the same two ends. The kernel's lookup by ends falls back to a listener on the asked address
// and port when the connection itself is gone, and such an answer is another socket's.
bool answers_question(const inet_diag_msg& m, const inet_diag_req_v2& q) {
  if (m.idiag_family != q.sdiag_family || m.idiag_state >= 32 ||
      (q.idiag_states & (1u << m.idiag_state)) == 0)
    return false;
  const std::size_t n = address_bytes(q.sdiag_family);
  return m.id.idiag_sport == q.id.idiag_sport && m.id.idiag_dport == q.id.idiag_dport &&
         std::memcmp(m.id.idiag_src, q.id.idiag_src, n) == 0 &&
         std::memcmp(m.id.idiag_dst, q.id.idiag_dst, n) == 0;
}

struct socket_facts {
  uid_t uid;
  bool orphaned;  // no process holds it any more (closed, or lingering in TIME_WAIT)
};

// One netlink socket to the kernel's socket diagnostics, opened once and shared: a lookup made
// when the process has no descriptor left still has its socket. Queries take turns on it, and
// each answer is matched to its query by sequence number, so a late answer to a query that gave
// up is never read as the answer to the next.
class diag_channel {
 public:
  diag_channel(unique_fd netlink, int open_error)
      : nl_(std::move(netlink)), open_error_(nl_.valid() ? 0 : open_error) {
    if (!nl_.valid()) return;
    timeval patience{1, 0};  // the kernel answers at once; never hold a connection on it
    ::setsockopt(nl_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }

  // Whether the kernel has no socket diagnostics at all, so that no lookup can ever answer.
  bool missing() const {
    return open_error_ == EPROTONOSUPPORT || open_error_ == EAFNOSUPPORT ||
           open_error_ == ESOCKTNOSUPPORT;
  }

  bool open() const {
    mutex_lock lock(mutex_);
    return nl_.valid();
  }

  // What the kernel says of the TCP socket whose own end is `src` and whose far end is `dst`
  // in one of `states`; nothing when it is not found, when the kernel names another socket, or
  // when the kernel cannot be asked. When the
  // kernel answers with an error, `kernel_error` (if given) gets its code.
  std::optional<socket_facts> find(const sockaddr_storage& src, const sockaddr_storage& dst,
                                   std::uint32_t states, int* kernel_error = nullptr) const {
    struct {
      nlmsghdr nlh;
      inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<__u8>(src.ss_family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = states;
    if (!fill_end(src, msg.req.id.idiag_src, msg.req.id.idiag_sport) ||
        !fill_end(dst, msg.req.id.idiag_dst, msg.req.id.idiag_dport))
      return std::nullopt;
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    mutex_lock lock(mutex_);
    if (!nl_.valid()) return std::nullopt;
    msg.nlh.nlmsg_seq = ++sequence_;
    // A netlink socket that names no destination sends to the kernel.
    if (::send(nl_.get(), &msg, sizeof msg, 0) != static_cast<ssize_t>(sizeof msg))
      return std::nullopt;

    alignas(nlmsghdr) char buf[8192];
    for (;;) {
      ssize_t n = ::recv(nl_.get(), buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;  // no answer within the patience: not found
      long long len = n;  // wider than nlmsg_len (32-bit unsigned): NLMSG_OK compares signed
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_seq != msg.nlh.nlmsg_seq) continue;  // the late answer of an earlier query
        if (h->nlmsg_type == NLMSG_ERROR && kernel_error != nullptr &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
          *kernel_error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          continue;
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (!answers_question(*m, msg.req)) return std::nullopt;
        return socket_facts{static_cast<uid_t>(m->idiag_uid), m->idiag_inode == 0};
      }
    }
  }

 private:
  mutable mutex mutex_;
  unique_fd nl_ VF_GUARDED_BY(mutex_);  // one query and its answer at a time
  int open_error_ = 0;
  mutable std::uint32_t sequence_ VF_GUARDED_BY(mutex_) = 0;
};

// Whether the kernel's diagnostics can find a TCP socket at all: asked once for a listening
// socket of this process's own. False only when they are missing: no netlink family, or no TCP
// part in it (the kernel has no handler to ask, ENOENT, for a socket that surely exists). Any
// other failure (the lookup refused, no socket to be had) leaves the check on, refusing what
// it cannot judge.
bool diagnostics_answer(const diag_channel& channel) {
  if (!channel.open()) return !channel.missing();
  unique_fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage local{};
  auto& in = reinterpret_cast<sockaddr_in&>(local);
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof in;
  if (!probe.valid() || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      ::listen(probe.get(), 1) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&in), &len) != 0)
    return true;
  sockaddr_storage any{};
  any.ss_family = AF_INET;
  int kernel_error = 0;
  return channel.find(local, any, 1u << TCP_LISTEN, &kernel_error) || kernel_error != ENOENT;
}

class kernel_lookup final : public peer_account_lookup {
 public:
  kernel_lookup(unique_fd netlink, int open_error)
      : channel_(std::move(netlink), open_error), answers_(diagnostics_answer(channel_)) {}

  peer_account of_connection(int fd) const override {
    if (!answers_) return peer_account::unchecked;
    sockaddr_storage peer{}, local{};
    socklen_t peer_len = sizeof peer, local_len = sizeof local;
    // A peer reset before it was looked at has no address left (ENOTCONN): unknown.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        peer.ss_family != local.ss_family)
      return peer_account::unknown;
    // The socket looked for is the peer's: its own end is the peer address, its far end ours.
    // A connection is in any state but listening.
    auto owner = channel_.find(peer, local, ~0u & ~(1u << TCP_LISTEN));
    if (!owner) return peer_account::unknown;
    // A socket its process has already closed can read no answer, and its owner shows as root
    // once it lingers: counted as another account's, so that closing early slips nothing past.
    if (owner->orphaned) return peer_account::other;
    return owner->uid == ::geteuid() ? peer_account::own : peer_account::other;
  }

 private:
  diag_channel channel_;
  bool answers_;
};

}  // namespace

std::shared_ptr<const peer_account_lookup> peer_account_lookup_over(unique_fd netlink,
                                                                    int open_error) {
  return std::make_shared<const kernel_lookup>(std::move(netlink), open_error);
}

std::shared_ptr<const peer_account_lookup> system_peer_account_lookup() {
  static const auto lookup = [] {
    unique_fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    const int open_error = nl.valid() ? 0 : errno;
    return peer_account_lookup_over(std::move(nl), open_error);
  }();
  return lookup;
}

}  // namespace vf
