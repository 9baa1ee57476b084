#pragma once
// The account check as Linux makes it: questions to the kernel's socket diagnostics over one
// netlink socket.

#include <memory>

#include "platform/peer_account.hpp"
#include "platform/unique_fd.hpp"

namespace vf {

// A lookup that asks over `netlink`: a NETLINK_SOCK_DIAG datagram socket (what
// system_peer_account_lookup makes), or in tests a stand-in that answers as the kernel would.
// `open_error` is why no socket could be had when `netlink` is not valid: a kernel without the
// diagnostics leaves connections unchecked, any other reason refuses them all. Made, it asks
// once for a listening socket of its own to learn whether the diagnostics answer at all. The
// lookup owns the socket; any thread may use it.
std::shared_ptr<const peer_account_lookup> peer_account_lookup_over(unique_fd netlink,
                                                                    int open_error);

}  // namespace vf
