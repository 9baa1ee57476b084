#pragma once
// Which local account holds the other end of a TCP connection made on this computer.

#include <memory>

namespace vf {

enum class peer_account {
  own,        // the account this program runs as
  other,      // another account of the same computer, or a socket no process holds any more
  unknown,    // the system was asked and could not say: to be treated as another account's
  unchecked,  // the system offers no way to ask at all (no socket diagnostics): not judged
};

class peer_account_lookup {
 public:
  virtual ~peer_account_lookup() = default;
  // The account of the socket at the other end of `fd`, a connected TCP socket of this process.
  // Needs no new descriptor, so it answers when the process has none left. Any thread may call it.
  virtual peer_account of_connection(int fd) const = 0;
};

// Whether a connection with this answer may be served: only the program's own account, or a
// system that cannot be asked. Everything else, "unknown" included, is refused.
inline bool may_serve(peer_account a) {
  return a == peer_account::own || a == peer_account::unchecked;
}

// The operating system's answer: the kernel's socket diagnostics on Linux (made at the first
// call, which opens the one socket every later lookup shares); Darwin's TCP table, sysctl
// net.inet.tcp.pcblist64, on macOS (platform/pcblist64.hpp).
std::shared_ptr<const peer_account_lookup> system_peer_account_lookup();

}  // namespace vf
