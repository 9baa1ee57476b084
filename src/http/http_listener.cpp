// The listener: the start-up probe for another program at the address, then the bind and
// listen, with the stop signal made beside it.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "http/http_server.hpp"
#include "http/http_server_impl.hpp"
#include "http/socket_wait.hpp"
#include "platform/unique_fd.hpp"

namespace vf {

using namespace server_detail;

namespace {

// Programs the process starts (the window kit's helpers, the desktop opener) must never hold
// the server's sockets.
void mark_close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Whether another program already answers at `ep`, the address this server is about to listen
// on: a connection to it is tried and dropped at once. BSD systems let a listener with
// SO_REUSEADDR bind one address beside another program's socket on *:port, and it would then
// take the connections meant for that one; Linux refuses such a bind by itself. Only what
// answers at `ep` counts: a listener on another address of the port (127.0.0.2:5050), or a
// connection of an earlier run lingering in TIME_WAIT, does not. EADDRINUSE when the attempt
// is taken, or neither taken nor refused within `patience` (a listener whose queue is full
// drops it; an address where nothing listens refuses it at once); no error otherwise, the bind
// that follows then saying what else is wrong.
beast::error_code answered_at(const tcp::endpoint& ep, milliseconds patience) {
  unique_fd s(::socket(ep.protocol().family(), SOCK_STREAM, 0));
  if (!s.valid()) return last_error();
  mark_close_on_exec(s.get());
  ::fcntl(s.get(), F_SETFL, ::fcntl(s.get(), F_GETFL) | O_NONBLOCK);
  int failed = ::connect(s.get(), ep.data(), static_cast<socklen_t>(ep.size())) == 0 ? 0 : errno;
  if (failed == EINPROGRESS) {
    if (!wait_ready(s.get(), POLLOUT, patience)) return asio::error::address_in_use;
    socklen_t len = sizeof failed;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &failed, &len) != 0) failed = errno;
  }
  if (failed == 0) return asio::error::address_in_use;
  return {};
}

}  // namespace

result<std::shared_ptr<http_server>> http_server::listen(const std::string& host,
                                                         std::uint16_t port,
                                                         std::shared_ptr<const router> routes,
                                                         server_options options) {
  auto p = std::make_shared<impl>();
  p->routes = std::move(routes);
  p->options = std::move(options);
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return refusal{"cannot listen on " + host + ": " + ec.message()};
  tcp::endpoint ep{address, port};
  if (port != 0) ec = answered_at(ep, milliseconds(1000));
  if (!ec) p->acceptor.open(ep.protocol(), ec);
  if (!ec) mark_close_on_exec(p->acceptor.native_handle());
  // Without it, BSD systems refuse the bind while a connection of an earlier run lingers in
  // TIME_WAIT, as one does after every answer that the server closed first.
  if (!ec) p->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) p->acceptor.bind(ep, ec);
  if (!ec) p->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Accepts are never waited for: serve() waits for the listener and the stop together.
  if (!ec) p->acceptor.non_blocking(true, ec);
  if (!ec && !p->stop.make()) ec = last_error();
  if (ec)
    return refusal{"cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message()};
  p->port = p->acceptor.local_endpoint().port();
  return std::shared_ptr<http_server>(new http_server(std::move(p)));
}

bool http_server::address_usable(const std::string& host) {
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return false;
  asio::io_context io;
  tcp::acceptor probe{io};
  tcp::endpoint ep{address, 0};
  probe.open(ep.protocol(), ec);
  if (!ec) probe.bind(ep, ec);
  return !ec;
}

}  // namespace vf
