#include <sys/socket.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/pcblist64.hpp"
#include "platform/peer_account.hpp"

namespace vf {

namespace {

// Darwin's TCP table lists every socket with the account that opened it; the client's entry is
// found in it by the connection's two ends (platform/pcblist64.hpp). The table is read afresh
// for each connection, into memory of the heap, and needs no descriptor.
class pcblist_lookup final : public peer_account_lookup {
 public:
  peer_account of_connection(int fd) const override {
    sockaddr_storage peer{}, local{};
    socklen_t peer_len = sizeof peer, local_len = sizeof local;
    // A peer reset before it was looked at has no address left (ENOTCONN): unknown.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
      return peer_account::unknown;
    std::vector<unsigned char> table;
    // The size asked for first has room for an eighth more sockets; should more have been
    // opened meanwhile, the read fails with ENOMEM and is tried again with the new size.
    for (int tries = 0; tries < 4; ++tries) {
      std::size_t size = 0;
      if (::sysctlbyname("net.inet.tcp.pcblist64", nullptr, &size, nullptr, 0) != 0)
        return peer_account::unknown;
      table.resize(size);
      if (::sysctlbyname("net.inet.tcp.pcblist64", table.data(), &size, nullptr, 0) == 0) {
        table.resize(size);
        return account_in_pcblist64(table, peer, local, ::geteuid());
      }
      if (errno != ENOMEM) return peer_account::unknown;
    }
    return peer_account::unknown;
  }
};

}  // namespace

std::shared_ptr<const peer_account_lookup> system_peer_account_lookup() {
  static const auto lookup = std::make_shared<const pcblist_lookup>();
  return lookup;
}

}  // namespace vf
