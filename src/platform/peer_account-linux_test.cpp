// The kernel's answer for connections of this very process.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "platform/peer_account.hpp"
#include "platform/unique_fd.hpp"

namespace vf {
namespace {

// Both ends of one TCP connection over loopback, made by this process.
class LoopbackConnection : public testing::Test {
 protected:
  void SetUp() override {
    unique_fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.valid());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    client_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server_.reset(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(server_.valid());
  }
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
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  unique_fd probe(::dup(0));
  ASSERT_TRUE(probe.valid());
  rlimit none = saved;  // no descriptor above the lowest free one may be made
  none.rlim_cur = static_cast<rlim_t>(probe.get());
  probe.reset();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const peer_account a = lookup_->of_connection(server_.get());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(a, peer_account::own);
}

TEST(PeerAccount, WhatIsNoConnectionIsUnknown) {
  unique_fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto lookup = system_peer_account_lookup();
  EXPECT_EQ(lookup->of_connection(unconnected.get()), peer_account::unknown);
  EXPECT_EQ(lookup->of_connection(-1), peer_account::unknown);
}

}  // namespace
}  // namespace vf
