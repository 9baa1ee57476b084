#include "app/http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

#include "files/http_date.hpp"

namespace vf {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct http_server::impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<const router> routes;
  std::uint16_t port = 0;
  tcp::endpoint local;  // where the acceptor listens, for stop() to wake it
  std::atomic<bool> stopping{false};
};

namespace {

// Programs the process starts (the window kit's helpers, the desktop opener) must never hold
// the server's sockets.
void mark_close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

request to_request(http::request<http::string_body>& in) {
  request r;
  r.method = std::string(in.method_string());
  r.target = std::string(in.target());
  std::string_view t = r.target;
  r.path = std::string(t.substr(0, t.find('?')));
  for (const auto& f : in)
    r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  r.body = std::move(in.body());  // up to a mebibyte of form: moved, not copied
  return r;
}

void add_headers(http::response_header<>& h, const response& res) {
  for (const auto& f : res.headers) h.insert(f.name, f.value);
  // Every answer is dated; a handler that judged validators against a moment gives that one.
  if (!res.header("Date")) h.set(http::field::date, format_http_date(std::time(nullptr)));
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Content-Security-Policy", "frame-ancestors 'none'");
}

// Writes all of `len` bytes of `fd` from `offset` to the socket without copying through memory.
bool send_file_part(int sock, const file_part& part) {
  std::uint64_t offset = part.offset;
  std::uint64_t left = part.length;
  while (left > 0) {
#if defined(__linux__)
    off_t off = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(sock, part.fd.get(), &off, std::min<std::uint64_t>(left, 1u << 30));
#else
    char buf[256 * 1024];
    ssize_t n = ::pread(part.fd.get(), buf, std::min<std::uint64_t>(left, sizeof buf), offset);
    if (n > 0) {
      ssize_t done = 0;
      while (done < n) {
        ssize_t w = ::send(sock, buf + done, n - done, 0);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          pollfd p{sock, POLLOUT, 0};
          ::poll(&p, 1, -1);
          continue;
        }
        if (w <= 0) return false;
        done += w;
      }
    }
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{sock, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;  // the file shrank or the peer went away: end the connection
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// Writes one answer; false when the connection cannot go on.
bool write_response(tcp::socket& sock, response& res, bool head, bool keep_alive) {
  beast::error_code ec;
  const bool bodiless = head || res.status == 304 || res.status == 204 || res.status < 200;
  if (res.file) {
    http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
    add_headers(out.base(), res);
    out.content_length(res.file->length);
    out.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> sr{out};
    http::write_header(sock, sr, ec);
    if (ec) return false;
    if (!head && !send_file_part(sock.native_handle(), *res.file)) return false;
    return keep_alive;
  }
  if (bodiless) {
    http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
    add_headers(out.base(), res);
    if (res.status != 304 && res.status >= 200 && res.status != 204)
      out.content_length(res.body.size());
    out.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> sr{out};
    http::write_header(sock, sr, ec);
    return !ec && keep_alive;
  }
  http::response<http::string_body> out{static_cast<http::status>(res.status), 11};
  add_headers(out.base(), res);
  out.body() = std::move(res.body);
  out.prepare_payload();
  out.keep_alive(keep_alive);
  http::write(sock, out, ec);
  return !ec && keep_alive;
}

// Answers a request that could not be read, then the connection ends.
void refuse_unreadable(tcp::socket& sock, const beast::error_code& ec) {
  response res = ec == http::error::header_limit
                     ? text_response(431, "431 Request Header Fields Too Large\n")
                 : ec == http::error::body_limit ? text_response(413, "413 Content Too Large\n")
                                                 : bad_request();
  write_response(sock, res, false, false);
}

bool is_disconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::broken_pipe;
}

void serve_requests(tcp::socket& sock, const router& routes, std::uint16_t port);

// `owner` keeps the server's I/O context alive for as long as the connection lives.
void serve_connection(tcp::socket sock, std::shared_ptr<void> owner,
                      std::shared_ptr<const router> routes, std::uint16_t port) {
  (void)owner;
  try {
    serve_requests(sock, *routes, port);
  } catch (const std::exception& e) {
    // Beast or the socket failed beyond what a request can be answered for: drop this connection.
    std::fprintf(stderr, "versefold-web: connection failed: %s\n", e.what());
  }
  beast::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  sock.close(ignored);
}

void serve_requests(tcp::socket& sock, const router& routes, std::uint16_t port) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(max_header_bytes);
    parser.body_limit(max_body_bytes);
    beast::error_code ec;
    http::read(sock, buffer, parser, ec);
    if (ec) {
      if (!is_disconnect(ec) || buffer.size() > 0) refuse_unreadable(sock, ec);
      break;
    }
    auto& in = parser.get();
    const bool head = in.method() == http::verb::head;
    const bool keep_alive = in.keep_alive();
    response res;
    try {
      res = routes.dispatch(to_request(in), port);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "versefold-web: request failed: %s\n", e.what());
      res = internal_error();
    }
    if (!write_response(sock, res, head, keep_alive)) break;
  }
}

}  // namespace

http_server::http_server(std::shared_ptr<impl> p) : impl_(std::move(p)) {}
http_server::~http_server() = default;

result<std::shared_ptr<http_server>> http_server::listen(const std::string& host,
                                                         std::uint16_t port,
                                                         std::shared_ptr<const router> routes) {
  auto p = std::make_shared<impl>();
  p->routes = std::move(routes);
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return refusal{"cannot listen on " + host + ": " + ec.message()};
  tcp::endpoint ep{address, port};
  p->acceptor.open(ep.protocol(), ec);
  if (!ec) p->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) p->acceptor.bind(ep, ec);
  if (!ec) p->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return refusal{"cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message()};
  p->local = p->acceptor.local_endpoint();
  p->port = p->local.port();
  mark_close_on_exec(p->acceptor.native_handle());
  return std::shared_ptr<http_server>(new http_server(std::move(p)));
}

std::uint16_t http_server::port() const { return impl_->port; }

void http_server::serve() {
  for (;;) {
    beast::error_code ec;
    tcp::socket sock{impl_->io};
    impl_->acceptor.accept(sock, ec);
    if (impl_->stopping.load()) break;
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
    if (ec) continue;  // a connection that failed before it was accepted
    sock.set_option(tcp::no_delay(true), ec);
    mark_close_on_exec(sock.native_handle());
    try {
      std::thread(serve_connection, std::move(sock), std::shared_ptr<void>(impl_), impl_->routes,
                  impl_->port)
          .detach();
    } catch (const std::system_error& e) {
      // No thread could be made for it: the connection is closed and the server goes on.
      std::fprintf(stderr, "versefold-web: cannot serve a connection: %s\n", e.what());
    }
  }
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

// The acceptor belongs to the thread in serve() and is never touched from here: stop() raises
// the flag and wakes the blocked accept with a connection of its own.
void http_server::stop() {
  if (impl_->stopping.exchange(true)) return;
  asio::io_context io;
  tcp::socket wake{io};
  beast::error_code ignored;
  wake.connect(impl_->local, ignored);
}

}  // namespace vf
