#pragma once
// Reading a served connection's requests and their framing, and answering each through the
// router, on the connection's own thread.

#include <cstdint>
#include <memory>

#include "core/settings.hpp"
#include "http/router.hpp"
#include "http/server_names.hpp"
#include "http/server_stop.hpp"

namespace vf::server_detail {

struct connection_context {
  std::shared_ptr<const router> routes;
  client_timeouts timeouts;
  std::uint16_t port = 0;
  std::shared_ptr<requests_in_progress> busy;
  const stop_signal* stop = nullptr;  // the server's, alive as long as the connection
};

// Serves a connection whose peer may be served, on its own thread, its first request counted by
// `first_request` from the connection's accept. `owner` keeps the server (its I/O context and
// its stop signal) alive for as long as the connection lives.
void serve_connection(tcp::socket sock, std::shared_ptr<void> owner, connection_context c,
                      request_in_progress first_request);

}  // namespace vf::server_detail
