#pragma once
// The HTTP server: one listening thread, which also refuses other accounts' connections, and one
// detached thread per served connection, keep-alive.
// Beast stays behind this header: only the server's own files in this room (the listener, the
// accept loop, request reading, answer writing) see it.
//
// What a client can hold is bounded: a request's head and body must arrive within
// client_timeouts::request_read, an idle keep-alive connection is closed after keep_alive_idle,
// an answer that makes no progress for send_stall is abandoned, and no request (head, body or
// chunk framing) grows the connection's memory beyond the limits below. A client that goes away
// mid-answer ends its own connection only.
//
// HTTP as clients speak it: "Expect: 100-continue" gets its go-ahead once the head is read; a
// Transfer-Encoding on an HTTP/1.0 request, or one whose last coding is not chunked, gets 400
// and the connection closes (its body has no length to be found), and one that names another
// coding before chunked ("gzip, chunked", "chunked, chunked") gets 501 and the connection
// closes, its body unread; trailer fields are never merged into the head; an HTTP/1.0
// keep-alive request gets "Connection: keep-alive" in its answer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "core/settings.hpp"
#include "http/router.hpp"
#include "platform/peer_account.hpp"

namespace vf {

struct server_options {
  client_timeouts timeouts;
  // Asked for each accepted connection on the accepting thread, before any of it is read and
  // before it costs a thread: unless the answer lets it be served (may_serve), it gets 403 from
  // that thread, sent without waiting, and is closed, unread, and nothing runs. Without a
  // lookup every connection is served.
  std::shared_ptr<const peer_account_lookup> peers;
};

class http_server {
 public:
  // Binds and listens on host:port (port 0: any free port). A refusal carries the system's error.
  static result<std::shared_ptr<http_server>> listen(const std::string& host, std::uint16_t port,
                                                     std::shared_ptr<const router> routes,
                                                     server_options options);
  ~http_server();

  // Whether this process can bind some port of the address `host` at all (false, say, for
  // "::1" on a system without IPv6 loopback).
  static bool address_usable(const std::string& host);

  // The port actually listened on.
  std::uint16_t port() const;

  // Accepts connections until stop() is called; each that may be served is served on a detached
  // thread of its own, started before the next connection is judged. Connections already
  // waiting are taken together, and the refused ones among them are answered after.
  void serve();

  // Makes serve() return and close the listening socket, once it has taken the connections
  // already waiting as a last batch. Connections go on as far as this: a request being
  // handled is finished and answered, then the connection closes; a head not yet in is not
  // waited for, nor a body for more than a couple of seconds; a connection with nothing sent
  // yet, or a kept one between requests, closes at once. Needs no new resource and throws
  // nothing, so it works when descriptors have run out. Any thread may call it, once or more.
  // The socket is closed once serve() has returned.
  void stop() noexcept;

  // Waits until no request of this server is being answered: every handler that was called
  // (a run with its converter among them) has returned. A connection counts from its accept
  // until its first request is answered or it ends without one; a kept connection's next
  // request once its first bytes have come. Any thread may call it, as a rule after stop()
  // and once serve() has returned.
  void wait_idle() const;
  // The same, for at most `patience`: whether the server was idle by then.
  bool wait_idle_for(std::chrono::milliseconds patience) const;

 private:
  struct impl;
  explicit http_server(std::shared_ptr<impl> p);
  std::shared_ptr<impl> impl_;
};

// Limits of what the server reads.
inline constexpr std::size_t max_header_bytes = 8 * 1024;
inline constexpr std::size_t max_body_bytes = 1024 * 1024;
// What a connection keeps of bytes read but not yet parsed: a head, or one chunk's framing line.
inline constexpr std::size_t max_unparsed_bytes = 2 * max_header_bytes;

}  // namespace vf
