#pragma once
// Which local account holds the other end of a TCP connection made on this computer.

#include <memory>

namespace vf {

enum class peer_account {
  own,      // the account this program runs as
  other,    // another account of the same computer, or a socket no process holds any more
  unknown,  // the system could not say (or offers no way to ask)
};

class peer_account_lookup {
 public:
  virtual ~peer_account_lookup() = default;
  // The account of the socket at the other end of `fd`, a connected TCP socket of this process.
  // Any thread may call it.
  virtual peer_account of_connection(int fd) const = 0;
};

// The operating system's answer: the kernel's socket diagnostics on Linux; "unknown" elsewhere.
std::shared_ptr<const peer_account_lookup> system_peer_account_lookup();

}  // namespace vf
