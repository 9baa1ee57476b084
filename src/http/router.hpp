#pragma once
// The route table and the checks every request passes before a handler runs.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/flash.hpp"
#include "http/message.hpp"
#include "http/route_paths.hpp"

namespace vf {

// A handler gets the request (with `filename` filled in for file routes) and the browser's
// flash queue. It may throw for the unexpected; the router answers that with 500.
using handler_fn = std::function<response(const request&, flash_queue&)>;

// Which cross-site check a route needs before its handler runs.
enum class cross_site_guard { none, post, fetch };

class router {
 public:
  explicit router(std::string session_key);

  // Registers the handler of a route named in route_paths.hpp. Only before serving starts.
  void add(std::string_view route_name, handler_fn handler, cross_site_guard guard);

  // Answers one request received on `port`: one Host header at most (400), the request target
  // (origin or absolute form, whose authority then counts as the Host), the Host check (403),
  // route matching on the path with escaped unreserved characters decoded (404, 405 with
  // Allow; HEAD only where a route answers it), the cross-site guard (403), the handler (500 on
  // an exception, written to standard error), then the flash cookie, which a HEAD answer never
  // changes. Safe to call from any thread once built.
  response dispatch(request req, std::uint16_t port) const;

 private:
  struct route {
    route_path path;
    handler_fn handler;
    cross_site_guard guard;
  };
  std::string key_;
  std::vector<route> routes_;
};

// 403 for a request whose Host names another server.
response forbidden_host();

// 403 for every request on a connection that another account of the computer made.
response forbidden_account();

// Whether a Host header names this server: 127.0.0.1 or localhost with the listening port.
bool host_is_own(std::string_view host, std::uint16_t port);

}  // namespace vf
