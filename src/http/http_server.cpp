#include "http/http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "http/http_date.hpp"
#include "platform/socket.hpp"

namespace vf {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct http_server::impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<const router> routes;
  server_options options;
  std::uint16_t port = 0;
  tcp::endpoint local;  // where the acceptor listens, for stop() to wake it
  std::atomic<bool> stopping{false};
};

namespace {

// How long accept waits before trying again when the process or the system is out of
// descriptors or memory: doubled on each failure in a row, from the first value to the last.
constexpr milliseconds accept_backoff_first{10};
constexpr milliseconds accept_backoff_last{500};

// Programs the process starts (the window kit's helpers, the desktop opener) must never hold
// the server's sockets.
void mark_close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Every wait on the connection is a poll with a time limit, so the socket never blocks.
void prepare_connection_socket(int fd) {
  mark_close_on_exec(fd);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  forbid_sigpipe_on_socket(fd);
}

// Waits until `fd` is ready for `events` (or has an error or hang-up to report); false when
// `timeout` passed first.
bool wait_ready(int fd, short events, milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - clock_type::now());
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the read or write report what is wrong
  }
}

beast::error_code last_error() { return {errno, boost::system::system_category()}; }

// The connection's socket as a Beast stream: reads end at an absolute deadline, writes give up
// after a stall of `send_stall` without progress. Belongs to the connection's thread.
class connection_stream {
 public:
  connection_stream(int fd, milliseconds send_stall) : fd_(fd), send_stall_(send_stall) {}

  int fd() const { return fd_; }
  void set_read_deadline(clock_type::time_point t) { read_deadline_ = t; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    auto b = first_non_empty<asio::mutable_buffer>(buffers);
    ec = {};
    if (b.size() == 0) return 0;
    std::size_t n = transfer(
        [&] { return ::recv(fd_, b.data(), b.size(), 0); },
        [&] {
          const auto left = std::chrono::ceil<milliseconds>(read_deadline_ - clock_type::now());
          return left.count() > 0 && wait_ready(fd_, POLLIN, left);
        },
        ec);
    if (!ec && n == 0) ec = asio::error::eof;
    return n;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return read_some(buffers, ec); });
  }

  // Sends as much of the whole sequence as one system call takes (its first
  // max_gathered_parts non-empty buffers), so a header and its body leave together.
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    std::array<iovec, max_gathered_parts> parts;
    int count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && count < max_gathered_parts; ++it) {
      asio::const_buffer b(*it);
      if (b.size() > 0) parts[count++] = iovec{const_cast<void*>(b.data()), b.size()};
    }
    ec = {};
    if (count == 0) return 0;
    // An error here is mostly EPIPE or ECONNRESET: the client went away.
    return transfer([&] { return send_gathered(fd_, parts.data(), count); },
                    [&] { return wait_writable(); }, ec);
  }

  // Sends up to `length` bytes of `file` from `offset`, as the system allows best; 0 when the
  // file ends first.
  std::size_t write_file_some(int file, std::uint64_t offset, std::uint64_t length,
                              beast::error_code& ec) {
    ec = {};
    return transfer([&] { return send_file_some(fd_, file, offset, length); },
                    [&] { return wait_writable(); }, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return write_some(buffers, ec); });
  }

  // Waits for room to send; false after a stall of `send_stall`.
  bool wait_writable() const { return wait_ready(fd_, POLLOUT, send_stall_); }

 private:
  // Runs `op` (one recv or send) until it moves bytes or fails; when the socket is not ready,
  // `wait` waits for it and gives false once the time allowed has passed.
  template <class Op, class Wait>
  static std::size_t transfer(Op op, Wait wait, beast::error_code& ec) {
    for (;;) {
      ssize_t n = op();
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = last_error();
        return 0;
      }
      if (!wait()) {
        ec = asio::error::timed_out;
        return 0;
      }
    }
  }

  template <class Call>
  static std::size_t or_throw(Call call) {
    beast::error_code ec;
    std::size_t n = call(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffer, class Buffers>
  static Buffer first_non_empty(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return {};
  }

  int fd_;
  milliseconds send_stall_;
  clock_type::time_point read_deadline_{};
};

request to_request(http::request<http::string_body>& in) {
  request r;
  r.method = std::string(in.method_string());
  r.target = std::string(in.target());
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

// Writes all of `part` to the socket, without copying through memory where the system allows.
// False when the client went away, stalled for too long, or the file shrank.
bool send_file_part(connection_stream& out, const file_part& part) {
  std::uint64_t offset = part.offset;
  std::uint64_t left = part.length;
  while (left > 0) {
    beast::error_code ec;
    const std::size_t n = out.write_file_some(part.fd.get(), offset, left, ec);
    if (ec || n == 0) return false;
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// Writes an answer whose body is a list of pieces: the header and the pieces go out together,
// as many at a time as one system call takes, none of them copied. False when the connection
// cannot go on.
bool write_pieces(connection_stream& sock, const response& res, bool keep_alive) {
  http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
  add_headers(out.base(), res);
  out.content_length(res.pieces->size());
  out.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> sr{out};
  sr.split(true);
  beast::error_code ec;
  std::vector<asio::const_buffer> buffers;
  // The header's buffers stay valid until the serializer is told they were consumed, which it
  // never is: it is dropped once they are sent.
  sr.next(ec, [&](beast::error_code&, const auto& header) {
    for (auto it = asio::buffer_sequence_begin(header); it != asio::buffer_sequence_end(header);
         ++it)
      buffers.emplace_back(*it);
  });
  if (ec) return false;
  for (std::string_view p : res.pieces->pieces) buffers.emplace_back(p.data(), p.size());
  // Asio's own conditions hand a write at most 64 KiB at a time; this one lets each send take
  // as much as the socket does.
  asio::write(
      sock, buffers,
      [](const beast::error_code& e, std::size_t) -> std::size_t { return e ? 0 : 1u << 30; }, ec);
  return !ec && keep_alive;
}

// Writes one answer; false when the connection cannot go on.
bool write_response(connection_stream& sock, response& res, bool head, bool keep_alive) {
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
    if (!head && !send_file_part(sock, *res.file)) return false;
    return keep_alive;
  }
  if (res.pieces && !bodiless) return write_pieces(sock, res, keep_alive);
  if (bodiless) {
    http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
    add_headers(out.base(), res);
    if (res.status != 304 && res.status >= 200 && res.status != 204)
      out.content_length(res.pieces ? res.pieces->size() : res.body.size());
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
void refuse_unreadable(connection_stream& sock, const beast::error_code& ec) {
  response res = ec == http::error::header_limit
                     ? text_response(431, "431 Request Header Fields Too Large\n")
                 : ec == http::error::body_limit || ec == http::error::buffer_overflow
                     ? text_response(413, "413 Content Too Large\n")
                 : ec == asio::error::timed_out ? text_response(408, "408 Request Timeout\n")
                                                : bad_request();
  write_response(sock, res, false, false);
}

bool is_disconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::broken_pipe;
}

struct connection_context {
  std::shared_ptr<const router> routes;
  client_timeouts timeouts;
  std::uint16_t port = 0;
  bool foreign_account = false;  // every request gets 403
};

void serve_requests(connection_stream& sock, const connection_context& c) {
  beast::flat_buffer buffer(max_unparsed_bytes);
  for (bool first = true;; first = false) {
    // An idle keep-alive connection is closed without a word.
    if (!first && buffer.size() == 0 && !wait_ready(sock.fd(), POLLIN, c.timeouts.keep_alive_idle))
      break;
    sock.set_read_deadline(clock_type::now() + c.timeouts.request_read);
    http::request_parser<http::string_body> parser;
    parser.header_limit(max_header_bytes);
    parser.body_limit(max_body_bytes);
    beast::error_code ec;
    http::read(sock, buffer, parser, ec);
    if (ec) {
      const bool started = parser.got_some() || buffer.size() > 0;
      const bool silent = is_disconnect(ec) || ec == asio::error::timed_out;
      if (!silent || started) refuse_unreadable(sock, ec);
      break;
    }
    auto& in = parser.get();
    const bool head = in.method() == http::verb::head;
    const bool keep_alive = in.keep_alive() && !c.foreign_account;
    response res;
    if (c.foreign_account) {
      res = forbidden_account();
    } else {
      try {
        res = c.routes->dispatch(to_request(in), c.port);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "versefold-web: request failed: %s\n", e.what());
        res = internal_error();
      }
    }
    if (!write_response(sock, res, head, keep_alive)) break;
  }
}

// `owner` keeps the server's I/O context alive for as long as the connection lives.
void serve_connection(tcp::socket sock, std::shared_ptr<void> owner, connection_context c,
                      std::shared_ptr<const peer_account_lookup> peers) {
  (void)owner;
  if (peers) c.foreign_account = peers->of_connection(sock.native_handle()) == peer_account::other;
  connection_stream stream(sock.native_handle(), c.timeouts.send_stall);
  try {
    serve_requests(stream, c);
  } catch (const std::exception& e) {
    // Beast or the socket failed beyond what a request can be answered for: drop this connection.
    std::fprintf(stderr, "versefold-web: connection failed: %s\n", e.what());
  }
  beast::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  sock.close(ignored);
}

// Whether accept failed because descriptors or memory ran out, which only time can cure.
bool out_of_resources(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

http_server::http_server(std::shared_ptr<impl> p) : impl_(std::move(p)) {}
http_server::~http_server() = default;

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
  p->acceptor.open(ep.protocol(), ec);
  if (!ec && listener_reuses_address())
    p->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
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
  milliseconds backoff = accept_backoff_first;
  for (;;) {
    beast::error_code ec;
    tcp::socket sock{impl_->io};
    impl_->acceptor.accept(sock, ec);
    if (impl_->stopping.load()) break;
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
    if (out_of_resources(ec)) {
      // The waiting connection stays queued until a descriptor is free again.
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, accept_backoff_last);
      continue;
    }
    backoff = accept_backoff_first;
    if (ec) continue;  // a connection that failed before it was accepted
    sock.set_option(tcp::no_delay(true), ec);
    prepare_connection_socket(sock.native_handle());
    try {
      connection_context c{impl_->routes, impl_->options.timeouts, impl_->port, false};
      std::thread(serve_connection, std::move(sock), std::shared_ptr<void>(impl_), std::move(c),
                  impl_->options.peers)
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
