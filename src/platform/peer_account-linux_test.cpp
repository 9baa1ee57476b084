// The kernel's answer for connections of this very process, and the lookup's reading of what
// a stand-in kernel answers.

#include "platform/peer_account-linux.hpp"

#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/peer_account.hpp"
#include "platform/unique_fd.hpp"
#include "support/descriptor_limit.hpp"

namespace vf {
namespace {

// Both ends of one TCP connection over the loopback of `family`, made by this process: false
// where the system has no such loopback.
bool connect_over_loopback(int family, unique_fd& client, unique_fd& server) {
  unique_fd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage a{};
  socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(a);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
  }
  auto* at = reinterpret_cast<sockaddr*>(&a);
  if (!listener.valid() || ::bind(listener.get(), at, len) != 0 ||
      ::listen(listener.get(), 1) != 0 || ::getsockname(listener.get(), at, &len) != 0)
    return false;
  client.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(client.get(), at, len) != 0) return false;
  server.reset(::accept(listener.get(), nullptr, nullptr));
  return server.valid();
}

class LoopbackConnection : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(connect_over_loopback(AF_INET, client_, server_)); }
  unique_fd client_, server_;
  std::shared_ptr<const peer_account_lookup> lookup_ = system_peer_account_lookup();
};

TEST_F(LoopbackConnection, EitherEndIsOwn) {
  EXPECT_EQ(lookup_->of_connection(server_.get()), peer_account::own);
  EXPECT_EQ(lookup_->of_connection(client_.get()), peer_account::own);
}

TEST_F(LoopbackConnection, APeerThatClosedItsSocketCountsAsAnotherAccount) {
  client_.reset();  // a request sent, then the socket closed before the server looked
  EXPECT_EQ(lookup_->of_connection(server_.get()), peer_account::other);
}

TEST_F(LoopbackConnection, APeerResetBeforeTheLookupIsUnknownAndNotServed) {
  linger reset{1, 0};
  ASSERT_EQ(::setsockopt(client_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  client_.reset();  // the peer's socket is gone from the kernel's tables at once
  const peer_account a = lookup_->of_connection(server_.get());
  EXPECT_NE(a, peer_account::own);
  EXPECT_FALSE(may_serve(a));
}

TEST_F(LoopbackConnection, TheLookupNeedsNoFreeDescriptor) {
  ASSERT_EQ(lookup_->of_connection(server_.get()), peer_account::own);  // its socket is open
  test::no_descriptor_left none;
  ASSERT_TRUE(none.lowered());
  const peer_account a = lookup_->of_connection(server_.get());
  none.restore();
  EXPECT_EQ(a, peer_account::own);
}

TEST(PeerAccount, WhatIsNoConnectionIsUnknown) {
  unique_fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto lookup = system_peer_account_lookup();
  EXPECT_EQ(lookup->of_connection(unconnected.get()), peer_account::unknown);
  EXPECT_EQ(lookup->of_connection(-1), peer_account::unknown);
}

// ---- a stand-in kernel

// One message of the kernel's answer, as bytes.
std::string message(std::uint16_t type, std::uint32_t seq, const void* payload, std::size_t n) {
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(n));
  h.nlmsg_type = type;
  h.nlmsg_seq = seq;
  std::string out(NLMSG_SPACE(n), '\0');
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + NLMSG_HDRLEN, payload, n);
  return out;
}
std::string failed(std::uint32_t seq, int err) {
  nlmsgerr e{};
  e.error = -err;
  return message(NLMSG_ERROR, seq, &e, sizeof e);
}
std::string done(std::uint32_t seq) {
  int zero = 0;
  return message(NLMSG_DONE, seq, &zero, sizeof zero);
}

// What the lookup asked: its sequence number, whether it was the probe for a listening socket
// of its own (made once, when the lookup is made) or a question on a connection, and the
// question itself.
struct question {
  std::uint32_t seq;
  bool probe;
  inet_diag_req_v2 req;
};

// A socket found, as the kernel answers for the socket asked about: its owner's account, and
// whether a process still holds it.
std::string found(const question& q, uid_t uid, bool held = true) {
  inet_diag_msg m{};
  m.idiag_family = q.req.sdiag_family;
  m.idiag_state = q.probe ? TCP_LISTEN : TCP_ESTABLISHED;
  m.id = q.req.id;
  m.idiag_uid = uid;
  m.idiag_inode = held ? 4242 : 0;
  return message(SOCK_DIAG_BY_FAMILY, q.seq, &m, sizeof m);
}
// The answer `found` gives, with `change` made to it: an answer about another socket.
std::string found_changed(const question& q, uid_t uid,
                          const std::function<void(inet_diag_msg&)>& change) {
  std::string answer = found(q, uid);
  inet_diag_msg m;
  std::memcpy(&m, answer.data() + NLMSG_HDRLEN, sizeof m);
  change(m);
  std::memcpy(answer.data() + NLMSG_HDRLEN, &m, sizeof m);
  return answer;
}
// The question `by` later (or earlier) than `q`, for an answer that carries its number.
question shifted(question q, int by) {
  q.seq = static_cast<std::uint32_t>(static_cast<int>(q.seq) + by);
  return q;
}

// Answers the lookup's questions on the far end of a socket pair, on a thread of its own, with
// the datagrams that `answer` gives for each.
class stand_in_kernel {
 public:
  using script = std::function<std::vector<std::string>(const question&)>;
  explicit stand_in_kernel(script answer) : answer_(std::move(answer)) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    lookup_end_.reset(ends[0]);
    kernel_end_.reset(ends[1]);
    thread_ = std::thread([this] { serve(); });
  }
  ~stand_in_kernel() {
    ::shutdown(kernel_end_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  // The end the lookup is to ask on (once).
  unique_fd lookup_end() { return std::move(lookup_end_); }
  std::vector<question> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void serve() {
    char buf[512];
    for (;;) {
      const ssize_t n = ::recv(kernel_end_.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      if (static_cast<std::size_t>(n) < sizeof(nlmsghdr) + sizeof(inet_diag_req_v2)) continue;
      nlmsghdr h;
      inet_diag_req_v2 req;
      std::memcpy(&h, buf, sizeof h);
      std::memcpy(&req, buf + sizeof h, sizeof req);
      const question q{h.nlmsg_seq, req.idiag_states == (1u << TCP_LISTEN), req};
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(q);
      }
      for (const std::string& d : answer_(q)) ::send(kernel_end_.get(), d.data(), d.size(), 0);
    }
  }

  script answer_;
  unique_fd lookup_end_, kernel_end_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<question> asked_;
};

const uid_t own_uid = ::geteuid();
const uid_t other_uid = own_uid + 1;

class StandInKernel : public LoopbackConnection {};

// What a lookup makes of the connection `fd` when the stand-in kernel's answer about it has
// `change` made to it (the probe answered as the kernel does); `asked`, where given, gets the
// questions the kernel was asked.
peer_account judged_with_changed_answer(int fd, const std::function<void(inet_diag_msg&)>& change,
                                        std::vector<question>* asked = nullptr) {
  stand_in_kernel kernel([&](const question& q) -> std::vector<std::string> {
    if (q.probe) return {found(q, own_uid)};
    return {found_changed(q, own_uid, change)};
  });
  const peer_account a = peer_account_lookup_over(kernel.lookup_end(), 0)->of_connection(fd);
  if (asked != nullptr) *asked = kernel.asked();
  return a;
}

// Each question has its own sequence number, and an answer that carries another (the late
// answer of a question that gave up) is passed over, whatever it says.
TEST_F(StandInKernel, AnAnswerToAnotherQuestionIsNeverTaken) {
  bool late_says_own = true;
  stand_in_kernel kernel([&](const question& q) -> std::vector<std::string> {
    if (q.probe) return {found(q, own_uid)};
    const uid_t late = late_says_own ? own_uid : other_uid;
    const uid_t real = late_says_own ? other_uid : own_uid;
    return {found(shifted(q, -1), late), found(shifted(q, 1), late) + found(q, real)};
  });
  auto lookup = peer_account_lookup_over(kernel.lookup_end(), 0);
  EXPECT_EQ(lookup->of_connection(server_.get()), peer_account::other);
  late_says_own = false;
  EXPECT_EQ(lookup->of_connection(server_.get()), peer_account::own);
  EXPECT_EQ(lookup->of_connection(server_.get()), peer_account::own);

  const auto asked = kernel.asked();
  ASSERT_EQ(asked.size(), 4u);
  for (std::size_t i = 1; i < asked.size(); ++i)
    EXPECT_NE(asked[i].seq, asked[i - 1].seq) << "question " << i << " reuses a number";
}

// Whatever the kernel cannot say of a connection refuses it; only a kernel that has no TCP
// diagnostics at all (ENOENT for the probe) leaves connections unchecked.
TEST_F(StandInKernel, WhatCannotBeJudgedIsRefused) {
  const struct {
    const char* name;
    std::function<std::string(const question&)> probe;  // the answer to the probe
    std::function<std::string(const question&)> reply;  // the answer on the connection
    peer_account expected;
  } cases[] = {
      {"not_found", [](const question& q) { return found(q, own_uid); },
       [](const question& q) { return done(q.seq); }, peer_account::unknown},
      {"kernel_error", [](const question& q) { return found(q, own_uid); },
       [](const question& q) { return failed(q.seq, EPERM); }, peer_account::unknown},
      {"orphaned", [](const question& q) { return found(q, own_uid); },
       [](const question& q) { return found(q, own_uid, false); }, peer_account::other},
      {"no_tcp_diagnostics", [](const question& q) { return failed(q.seq, ENOENT); },
       [](const question& q) { return found(q, other_uid); }, peer_account::unchecked},
      {"probe_refused", [](const question& q) { return failed(q.seq, EPERM); },
       [](const question& q) { return found(q, other_uid); }, peer_account::other},
      {"probe_not_found", [](const question& q) { return done(q.seq); },
       [](const question& q) { return found(q, other_uid); }, peer_account::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_kernel kernel([&](const question& q) -> std::vector<std::string> {
      return {q.probe ? c.probe(q) : c.reply(q)};
    });
    auto lookup = peer_account_lookup_over(kernel.lookup_end(), 0);
    EXPECT_EQ(lookup->of_connection(server_.get()), c.expected);
  }
}

// The kernel's lookup by the two ends falls back to a listener on the asked address and port
// when the connection is gone (its FIN-WAIT-2 expired while accept waited, and the owner
// listens on that port now). An answer about any socket but the one asked for is no answer:
// the connection is not served, whoever owns what the kernel named.
TEST_F(StandInKernel, AnAnswerAboutAnotherSocketIsNotTaken) {
  const struct {
    const char* name;
    std::function<void(inet_diag_msg&)> change;
  } cases[] = {
      {"listening", [](inet_diag_msg& m) { m.idiag_state = TCP_LISTEN; }},
      {"other_source_port", [](inet_diag_msg& m) { m.id.idiag_sport ^= 1; }},
      {"other_destination_port", [](inet_diag_msg& m) { m.id.idiag_dport ^= 1; }},
      {"other_source_address", [](inet_diag_msg& m) { m.id.idiag_src[0] ^= htonl(1); }},
      {"other_destination_address", [](inet_diag_msg& m) { m.id.idiag_dst[0] ^= htonl(1); }},
      {"listener_on_any_address",
       [](inet_diag_msg& m) {
         m.idiag_state = TCP_LISTEN;
         m.id.idiag_dport = 0;
         std::memset(m.id.idiag_dst, 0, sizeof m.id.idiag_dst);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<question> asked;
    EXPECT_EQ(judged_with_changed_answer(server_.get(), c.change, &asked), peer_account::unknown);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].req.idiag_states & (1u << TCP_LISTEN), 0u) << "listeners were asked for";
  }
}

// Both ends of one TCP connection over the IPv6 loopback, where the system has one.
class Ipv6Connection : public testing::Test {
 protected:
  void SetUp() override {
    if (!connect_over_loopback(AF_INET6, client_, server_))
      GTEST_SKIP() << "no IPv6 loopback on this system";
  }
  unique_fd client_, server_;
};

// An IPv6 answer is judged on the whole of both addresses, and on its family.
TEST_F(Ipv6Connection, AnAnswerAboutAnotherSocketIsNotTaken) {
  const struct {
    const char* name;
    std::function<void(inet_diag_msg&)> change;
    peer_account expected;
  } cases[] = {
      {"the_socket_asked_for", [](inet_diag_msg&) {}, peer_account::own},
      {"other_source_address_end", [](inet_diag_msg& m) { m.id.idiag_src[3] ^= htonl(2); },
       peer_account::unknown},
      {"other_destination_address_end", [](inet_diag_msg& m) { m.id.idiag_dst[3] ^= htonl(2); },
       peer_account::unknown},
      {"other_family", [](inet_diag_msg& m) { m.idiag_family = AF_INET; }, peer_account::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judged_with_changed_answer(server_.get(), c.change), c.expected);
  }
}

// No netlink socket: unchecked only when the kernel has no such family at all.
TEST(PeerAccountOver, NoSocketRefusesEverythingUnlessTheKernelHasNoDiagnostics) {
  for (int err : {EMFILE, ENOBUFS, EACCES})
    EXPECT_EQ(peer_account_lookup_over(unique_fd(), err)->of_connection(0), peer_account::unknown)
        << std::strerror(err);
  for (int err : {EPROTONOSUPPORT, EAFNOSUPPORT})
    EXPECT_EQ(peer_account_lookup_over(unique_fd(), err)->of_connection(0), peer_account::unchecked)
        << std::strerror(err);
}

// A probe that cannot be made (no descriptor for its socket) leaves the check on.
TEST_F(StandInKernel, AProbeThatCannotBeMadeLeavesTheCheckOn) {
  stand_in_kernel kernel(
      [](const question& q) -> std::vector<std::string> { return {found(q, other_uid)}; });
  unique_fd channel = kernel.lookup_end();
  test::no_descriptor_left none;
  ASSERT_TRUE(none.lowered());
  auto lookup = peer_account_lookup_over(std::move(channel), 0);
  none.restore();
  EXPECT_EQ(lookup->of_connection(server_.get()), peer_account::other);
  EXPECT_TRUE(kernel.asked().size() == 1 && !kernel.asked()[0].probe) << "no probe was sent";
}

}  // namespace
}  // namespace vf
