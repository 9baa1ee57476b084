#pragma once
// Whose loopback connection this is, read from Darwin's table of every TCP socket: the bytes
// that sysctl net.inet.tcp.pcblist64 gives. A pure function over those bytes, so that it is
// built and tested on every system; only macOS asks its kernel for the table.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <span>

#include "platform/peer_account.hpp"

namespace vf {

// The account of the client of a loopback connection that this process accepted, found in
// `table`: the client's socket is the entry whose own end is `peer` and whose far end is
// `local` (the server's two addresses swapped), IPv4 or IPv6. Only the live socket counts: an
// entry whose socket no process holds any more (closed: Darwin's SS_NOFDREF) or that lingers in
// TIME_WAIT is passed over.
//   own      the live entry belongs to `own_uid`;
//   other    it belongs to another account, or only entries that are not live match;
//   unknown  no entry matches, or the table is cut short or not of the form Darwin writes
//            (a header record, the sockets, a closing record).
// Any thread may call it; it reads nothing but its arguments.
peer_account account_in_pcblist64(std::span<const unsigned char> table,
                                  const sockaddr_storage& peer, const sockaddr_storage& local,
                                  uid_t own_uid);

}  // namespace vf
