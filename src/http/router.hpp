#pragma once
// Routing: the checks every request passes before a handler runs, and the handlers of a table.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "http/flash.hpp"
#include "http/message.hpp"
#include "http/route.hpp"

namespace vf {

// A handler gets the request (with `filename` filled in for file routes) and the browser's
// flash queue. It may throw for the unexpected; the router answers that with 500.
using handler_fn = std::function<response(const request&, flash_queue&)>;

class router {
 public:
  // A router for the routes of `table` (checked with check_route_table, which may throw), none
  // of them with a handler yet, that signs flash cookies with `signing_key`. `table` must
  // outlive the router.
  router(std::string signing_key, std::span<const route> table);

  // Gives the route of that name in the table its handler; the route answers from then on.
  // Throws std::invalid_argument for a name the table lacks or one that has a handler already.
  // Only before serving starts.
  void add(std::string_view route_name, handler_fn handler);

  // Throws std::logic_error naming a route of the table that has no handler; a router that
  // serves its whole table calls it once every handler is added, since `dispatch` passes over
  // a route without one (its requests get 404, or 405 where another method is served).
  void check_every_route_bound() const;

  // Answers one request received on `port`: one Host header at most (400), the request target
  // (origin or absolute form, whose authority then counts as the Host), the Host check (403),
  // route matching on the path with escaped unreserved characters decoded (404, 405 with
  // Allow; HEAD only where a route answers it), the route's guard (its refusal), the handler (500
  // on an exception, written to standard error), then the flash cookie, which a HEAD answer never
  // changes. Safe to call from any thread once built.
  response dispatch(request req, std::uint16_t port) const;

 private:
  struct bound_route {
    vf::route route;
    handler_fn handler;
  };
  std::string signing_key_;
  std::vector<bound_route> routes_;
};

// 403 for a request whose Host names another server.
response forbidden_host();

// 403 for every request on a connection that another account of the computer made.
response forbidden_account();

// Whether a Host header names this server: 127.0.0.1, [::1] or localhost with the listening
// port.
bool host_is_own(std::string_view host, std::uint16_t port);

}  // namespace vf
