// The kernel's answer for connections of this very process: its own account.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/peer_account.hpp"
#include "platform/unique_fd.hpp"

namespace vf {
namespace {

TEST(PeerAccount, AConnectionFromThisProcessIsOwn) {
  unique_fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  unique_fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  unique_fd server(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(server.valid());

  auto lookup = system_peer_account_lookup();
  EXPECT_EQ(lookup->of_connection(server.get()), peer_account::own);
  EXPECT_EQ(lookup->of_connection(client.get()), peer_account::own);
}

TEST(PeerAccount, WhatIsNoConnectionIsUnknown) {
  unique_fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto lookup = system_peer_account_lookup();
  EXPECT_EQ(lookup->of_connection(unconnected.get()), peer_account::unknown);
  EXPECT_EQ(lookup->of_connection(-1), peer_account::unknown);
}

}  // namespace
}  // namespace vf
