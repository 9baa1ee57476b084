#pragma once
// The HTTP server: one listening thread, one detached thread per connection, keep-alive.
// The only place that knows Beast.

#include <cstdint>
#include <memory>
#include <string>

#include "app/router.hpp"
#include "platform/result.hpp"

namespace vf {

class http_server {
 public:
  // Binds and listens on host:port (port 0: any free port). A refusal carries the system's error.
  static result<std::shared_ptr<http_server>> listen(const std::string& host, std::uint16_t port,
                                                     std::shared_ptr<const router> routes);
  ~http_server();

  // The port actually listened on.
  std::uint16_t port() const;

  // Accepts connections until stop() is called; each is served on a detached thread of its own.
  void serve();

  // Makes serve() return and close the listening socket; connections in progress go on.
  // Any thread may call it, once or more.
  void stop();

 private:
  struct impl;
  explicit http_server(std::shared_ptr<impl> p);
  std::shared_ptr<impl> impl_;
};

// Limits of what the server reads.
inline constexpr std::size_t max_header_bytes = 8 * 1024;
inline constexpr std::size_t max_body_bytes = 1024 * 1024;

}  // namespace vf
