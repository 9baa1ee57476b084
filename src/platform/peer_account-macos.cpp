#include "platform/peer_account.hpp"

namespace vf {

namespace {

// macOS tells no process which account owns another process's socket.
class no_lookup final : public peer_account_lookup {
 public:
  peer_account of_connection(int) const override { return peer_account::unchecked; }
};

}  // namespace

std::shared_ptr<const peer_account_lookup> system_peer_account_lookup() {
  static const auto lookup = std::make_shared<const no_lookup>();
  return lookup;
}

}  // namespace vf
