#include "http/http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_date.hpp"
#include "platform/socket.hpp"
#include "platform/unique_fd.hpp"
#include "text/ascii.hpp"

namespace vf {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The requests of one server being answered, shared by its connection threads. A request
// takes no lock unless it is the last to end while someone waits for the server to be idle.
class requests_in_progress {
 public:
  void begin() { count_.fetch_add(1); }
  void end() {
    // Both sides use sequentially consistent order: the waiter raises its flag, then reads the
    // count; the last request lowers the count, then reads the flag. One of them sees the other.
    if (count_.fetch_sub(1) == 1 && waiting_.load() > 0) {
      std::lock_guard lock(m_);
      idle_.notify_all();
    }
  }
  // Whether the count fell to 0 within `patience` (without one: however long it takes).
  bool wait_idle(std::optional<milliseconds> patience = std::nullopt) {
    std::unique_lock lock(m_);
    waiting_.fetch_add(1);
    const auto idle = [this] { return count_.load() == 0; };
    const bool reached =
        patience ? idle_.wait_for(lock, *patience, idle) : (idle_.wait(lock, idle), true);
    waiting_.fetch_sub(1);
    return reached;
  }

 private:
  std::mutex m_;
  std::condition_variable idle_;
  std::atomic<long> count_{0};
  std::atomic<int> waiting_{0};
};

// One request counted from its first bytes (a connection's first, from its accept) to its
// handler's return. Moving it hands the count on.
class request_in_progress {
 public:
  explicit request_in_progress(requests_in_progress& all) : all_(&all) { all_->begin(); }
  ~request_in_progress() { finish(); }
  request_in_progress(request_in_progress&& other) noexcept
      : all_(std::exchange(other.all_, nullptr)) {}
  request_in_progress(const request_in_progress&) = delete;
  request_in_progress& operator=(const request_in_progress&) = delete;
  request_in_progress& operator=(request_in_progress&&) = delete;
  bool counted() const { return all_ != nullptr; }
  void finish() {
    if (all_ != nullptr) all_->end();
    all_ = nullptr;
  }

 private:
  requests_in_progress* all_;
};

}  // namespace

// Told once, to every thread that waits on it at once, that the server stops: a pipe made with
// the listener, whose write end gets one byte from stop() and whose read end, never read, then
// stays readable for every poll that includes it. Raising it needs no new resource and cannot
// fail in a way that matters (the pipe is empty, so the byte always fits).
class stop_signal {
 public:
  // False when the pipe could not be made.
  bool make() {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    read_.reset(ends[0]);
    write_.reset(ends[1]);
    for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return true;
  }
  // Once only; any thread.
  void raise() noexcept {
    if (raised_.exchange(true)) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(write_.get(), &byte, 1);
  }
  bool raised() const { return raised_.load(); }
  // To be polled for POLLIN beside what a thread waits for.
  int fd() const { return read_.get(); }

 private:
  unique_fd read_, write_;
  std::atomic<bool> raised_{false};
};

struct http_server::impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<const router> routes;
  server_options options;
  std::uint16_t port = 0;
  stop_signal stop;
  std::shared_ptr<requests_in_progress> busy = std::make_shared<requests_in_progress>();
};

namespace {

// How long accept waits before trying again when the process or the system is out of
// descriptors or memory: doubled on each failure in a row, from the first value to the last.
constexpr milliseconds accept_backoff_first{10};
constexpr milliseconds accept_backoff_last{500};

// The most connections taken from the listener's queue at once before their threads start.
constexpr std::size_t max_accept_batch = 64;

// Programs the process starts (the window kit's helpers, the desktop opener) must never hold
// the server's sockets.
void mark_close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Every call on the socket is made not to wait (MSG_DONTWAIT, and a file is sent with the
// socket made non-blocking for it), and waits instead with a poll that has a time limit and,
// where a read waits, watches the server's stop beside it.
void prepare_connection_socket(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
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

// Waits until `fd` has bytes to read (or an error or hang-up to report) or `stop` is raised;
// false when `timeout` passed first. Which of the two came is for the caller to ask `stop`.
// A `timeout` of milliseconds::max() waits without a limit.
bool wait_readable_or_stop(int fd, const stop_signal& stop, milliseconds timeout) {
  const bool forever = timeout == milliseconds::max();
  const auto deadline = forever ? clock_type::time_point::max() : clock_type::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - clock_type::now());
    std::array<pollfd, 2> p{pollfd{fd, POLLIN, 0}, pollfd{stop.fd(), POLLIN, 0}};
    const int limit =
        forever ? -1 : static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, INT_MAX));
    int n = ::poll(p.data(), p.size(), limit);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the read report what is wrong
  }
}

// Whether `fd` has bytes to read now (or an error or hang-up to report).
bool readable_now(int fd) { return wait_ready(fd, POLLIN, milliseconds{0}); }

beast::error_code last_error() { return {errno, boost::system::system_category()}; }

// What a request's reads wait for once the server stops: a head not yet in is not waited for
// at all (the connection closes without a word), and the rest of a body whose head is in at
// most this long, so that a half-sent request never holds a program whose window has gone.
constexpr milliseconds body_wait_after_stop{2000};

// The connection's socket as a Beast stream: reads end at an absolute deadline, writes give up
// after a stall of `send_stall` without progress. Once `stop` is raised a read that would wait
// gives up at once while a head is read, and waits at most body_wait_after_stop for a body.
// Belongs to the connection's thread.
class connection_stream {
 public:
  connection_stream(int fd, milliseconds send_stall, const stop_signal* stop = nullptr)
      : fd_(fd), send_stall_(send_stall), stop_(stop) {}

  int fd() const { return fd_; }
  // Starts a request's head: reads end at `t`.
  void start_head(clock_type::time_point t) {
    read_deadline_ = t;
    reading_body_ = false;
  }
  // The head is in: its body is read to the same deadline.
  void start_body() { reading_body_ = true; }
  // Whether a read gave up because the server stopped while a head was read.
  bool cut_by_stop() const { return cut_by_stop_; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    auto b = first_non_empty<asio::mutable_buffer>(buffers);
    ec = {};
    if (b.size() == 0) return 0;
    std::size_t n = transfer([&] { return ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT); },
                             [&] { return wait_readable(); }, ec);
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
  // Waits for bytes to read until the read deadline; false when it passed, or when the server
  // stops while a head is read.
  bool wait_readable() {
    for (;;) {
      if (stop_ != nullptr && stop_->raised()) {
        if (!reading_body_) return !(cut_by_stop_ = true);
        read_deadline_ = std::min(read_deadline_, clock_type::now() + body_wait_after_stop);
      }
      const auto left = std::chrono::ceil<milliseconds>(read_deadline_ - clock_type::now());
      if (left.count() <= 0) return false;
      if (stop_ == nullptr || stop_->raised()) return wait_ready(fd_, POLLIN, left);
      if (!wait_readable_or_stop(fd_, *stop_, left)) return false;
      if (!stop_->raised() || readable_now(fd_)) return true;
    }
  }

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
  const stop_signal* stop_;
  clock_type::time_point read_deadline_{};
  bool reading_body_ = false;
  bool cut_by_stop_ = false;
};

// The request as the router reads it, from its head alone. Taken before the body is read:
// Beast adds the trailer fields of a chunked body to the same fields, and they are never
// merged into the head (they could add a second Host or change the Content-Type).
request request_head(const http::request<http::string_body>& in) {
  request r;
  r.method = std::string(in.method_string());
  r.target = std::string(in.target());
  for (const auto& f : in)
    r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return r;
}

// The Date of an answer sent now, formatted at most once a second on each connection's thread.
const std::string& date_now() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    text = format_http_date(now);
    formatted_at = now;
  }
  return text;
}

// The fields the server sets on every answer, in place of any a handler gave.
struct field_value {
  std::string_view name, value;
};
constexpr field_value security_fields[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
};

bool is_security_field(std::string_view name) {
  for (const field_value& f : security_fields)
    if (iequals(name, f.name)) return true;
  return false;
}

void add_headers(http::response_header<>& h, const response& res) {
  for (const auto& f : res.headers) h.insert(f.name, f.value);
  // Every answer is dated; a handler that judged validators against a moment gives that one.
  if (!res.header("Date")) h.set(http::field::date, date_now());
  for (const field_value& f : security_fields) h.set(f.name, f.value);
}

// The connection's socket made non-blocking while it lives, for the calls that take no flag
// for it (sendfile).
class non_blocking_while {
 public:
  explicit non_blocking_while(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    if (flags_ != -1) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~non_blocking_while() {
    if (flags_ != -1) ::fcntl(fd_, F_SETFL, flags_);
  }
  non_blocking_while(const non_blocking_while&) = delete;
  non_blocking_while& operator=(const non_blocking_while&) = delete;

 private:
  int fd_;
  int flags_;
};

// Writes all of `part` to the socket, without copying through memory where the system allows.
// False when the client went away, stalled for too long, or the file shrank.
bool send_file_part(connection_stream& out, const file_part& part) {
  const non_blocking_while sending(out.fd());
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

// How the answer ends the connection or keeps it. Beast leaves the keep-alive token out of an
// HTTP/1.1 answer, where it is the default; an HTTP/1.0 client keeps the connection only when
// the answer names it, and would otherwise wait for a close that ends a body it cannot frame.
struct persistence {
  bool keep_alive = false;
  bool http10_client = false;
};

template <class Message>
void set_persistence(Message& m, persistence p) {
  m.keep_alive(p.keep_alive);
  if (p.keep_alive && p.http10_client) m.set(http::field::connection, "keep-alive");
}

// Writes an answer whose body is a list of pieces: the header and the pieces go out together,
// as many at a time as one system call takes, none of them copied. False when the connection
// cannot go on.
bool write_pieces(connection_stream& sock, const response& res, persistence keep) {
  http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
  add_headers(out.base(), res);
  out.content_length(res.pieces->size());
  set_persistence(out, keep);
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
  return !ec && keep.keep_alive;
}

// Writes over `out` the head of `res` with a body of `length` bytes, the same bytes as Beast
// writes for add_headers, content_length and set_persistence: the status line, the handler's
// fields in order (less those the server sets itself), Date unless the handler gave one, the
// security fields, Content-Length, then Connection where persistence needs it.
void write_head(std::string& out, const response& res, std::size_t length, persistence keep) {
  const auto line = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
  };
  out.assign("HTTP/1.1 ");
  char number[24];
  auto done = std::to_chars(number, number + sizeof number, res.status).ptr;
  out.append(number, done).append(" ");
  out.append(http::obsolete_reason(static_cast<http::status>(res.status))).append("\r\n");
  bool dated = false;
  for (const auto& f : res.headers) {
    if (is_security_field(f.name) || iequals(f.name, "Content-Length")) continue;
    dated = dated || iequals(f.name, "Date");
    line(f.name, f.value);
  }
  if (!dated) line("Date", date_now());
  for (const field_value& f : security_fields) line(f.name, f.value);
  done = std::to_chars(number, number + sizeof number, length).ptr;
  line("Content-Length", std::string_view(number, static_cast<std::size_t>(done - number)));
  if (!keep.keep_alive)
    line("Connection", "close");
  else if (keep.http10_client)
    line("Connection", "keep-alive");
  out.append("\r\n");
}

// Writes one answer; false when the connection cannot go on.
bool write_response(connection_stream& sock, response& res, bool head, persistence keep) {
  const bool keep_alive = keep.keep_alive;
  beast::error_code ec;
  const bool bodiless = head || res.status == 304 || res.status == 204 || res.status < 200;
  if (res.file) {
    http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
    add_headers(out.base(), res);
    out.content_length(res.file->length);
    set_persistence(out, keep);
    http::response_serializer<http::empty_body> sr{out};
    http::write_header(sock, sr, ec);
    if (ec) return false;
    if (!head && !send_file_part(sock, *res.file)) return false;
    return keep_alive;
  }
  if (res.pieces && !bodiless) return write_pieces(sock, res, keep);
  if (bodiless) {
    http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
    add_headers(out.base(), res);
    if (res.status != 304 && res.status >= 200 && res.status != 204)
      out.content_length(res.pieces ? res.pieces->size() : res.body.size());
    set_persistence(out, keep);
    http::response_serializer<http::empty_body> sr{out};
    http::write_header(sock, sr, ec);
    return !ec && keep_alive;
  }
  // A body in memory: the head is written straight into a buffer of this thread's, as Beast
  // writes the same fields, and goes out with the body in one gathered send.
  thread_local std::string head_bytes;
  write_head(head_bytes, res, res.body.size(), keep);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_bytes), asio::buffer(res.body)};
  asio::write(
      sock, buffers,
      [](const beast::error_code& e, std::size_t) -> std::size_t { return e ? 0 : 1u << 30; }, ec);
  return !ec && keep_alive;
}

// Answers a request that could not be read, then the connection ends.
void refuse_unreadable(connection_stream& sock, const beast::error_code& ec) {
  response res = ec == http::error::header_limit ? header_fields_too_large()
                 : ec == http::error::body_limit || ec == http::error::buffer_overflow
                     ? content_too_large()
                 : ec == asio::error::timed_out ? request_timeout()
                                                : bad_request();
  write_response(sock, res, false, {});
}

bool is_disconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
         ec == asio::error::eof || ec == asio::error::broken_pipe;
}

// What the head's Transfer-Encoding fields name, every list element of every field counted.
struct transfer_codings {
  std::size_t count = 0;
  bool last_chunked = false;
};

transfer_codings codings_of(const http::request_parser<http::string_body>& parser) {
  transfer_codings c;
  const auto [first, last] = parser.get().equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      const std::size_t comma = std::min(list.find(','), list.size());
      std::string_view coding = list.substr(0, comma);
      list.remove_prefix(std::min(comma + 1, list.size()));
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
        coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
        coding.remove_suffix(1);
      if (coding.empty()) continue;  // empty list elements count for nothing (RFC 9110 5.6.1)
      ++c.count;
      c.last_chunked = iequals(coding, "chunked");
    }
  }
  return c;
}

// Why a request head's framing is refused before its body is read, the connection then
// closing; nothing when the body may be read. An HTTP/1.0 message with Transfer-Encoding has
// faulty framing whatever it names (RFC 9112 6.1): 400. A last coding that is not chunked leaves
// the body no length a server can find (RFC 9112 6.3), so its bytes must never be read as a
// next request: 400. Chunked last with another coding before it ("gzip, chunked", or chunked
// twice) frames the body, but what it holds would need a coding this server does not apply:
// 501, the body unread.
std::optional<response> refused_framing(const http::request_parser<http::string_body>& parser) {
  const auto& h = parser.get();
  if (h.find(http::field::transfer_encoding) == h.end()) return std::nullopt;
  if (h.version() < 11) return bad_request("an HTTP/1.0 request has no Transfer-Encoding");
  const transfer_codings c = codings_of(parser);
  if (c.last_chunked && c.count > 1) return coding_not_implemented();
  if (!parser.chunked()) return bad_request("the last transfer coding is not chunked");
  return std::nullopt;
}

// Whether the client waits for a go-ahead before it sends the body (RFC 9110 10.1.1): an
// HTTP/1.1 request with "Expect: 100-continue" whose body has not come yet.
bool waits_for_continue(const http::request_parser<http::string_body>& parser,
                        const beast::flat_buffer& buffer) {
  const auto& h = parser.get();
  if (h.version() < 11 || parser.is_done() || buffer.size() > 0) return false;
  auto expect = h.find(http::field::expect);
  return expect != h.end() && iequals(expect->value(), "100-continue");
}

struct connection_context {
  std::shared_ptr<const router> routes;
  client_timeouts timeouts;
  std::uint16_t port = 0;
  std::shared_ptr<requests_in_progress> busy;
  const stop_signal* stop = nullptr;  // the server's, alive as long as the connection
};

// Waits for the first bytes of a connection's next request, at most `patience`: false when
// none came in time, or none had come when the server stopped; then the connection ends without
// a word. Bytes that came are left in the socket for the head's read.
bool next_request_came(int fd, const stop_signal& stop, milliseconds patience) {
  if (readable_now(fd)) return true;
  if (stop.raised() || patience.count() <= 0) return false;
  return wait_readable_or_stop(fd, stop, patience) && readable_now(fd);
}

// Serves the requests of one connection, the first of them counted by `first_request` from the
// connection's accept. Once the server stops, the request being handled is finished and
// answered, and no other is read.
void serve_requests(connection_stream& sock, const connection_context& c,
                    request_in_progress first_request) {
  beast::flat_buffer buffer(max_unparsed_bytes);
  for (bool first = true;; first = false) {
    const auto read_deadline = clock_type::now() + c.timeouts.request_read;
    // An idle keep-alive connection is closed without a word, and so is a new one that sends
    // nothing before its read deadline. A kept one counts as a request in progress only from
    // its next request's first bytes, and a stop before them ends it.
    if (buffer.size() == 0 &&
        !next_request_came(sock.fd(), *c.stop,
                           first ? c.timeouts.request_read : c.timeouts.keep_alive_idle))
      break;
    request_in_progress counted = first ? std::move(first_request) : request_in_progress(*c.busy);
    // Seen after the count is raised: a stop that came first ends the connection here, and one
    // that comes after waits for this request.
    if (!first && c.stop->raised()) break;
    sock.start_head(first ? read_deadline : clock_type::now() + c.timeouts.request_read);
    http::request_parser<http::string_body> parser;
    parser.header_limit(max_header_bytes);
    parser.body_limit(max_body_bytes);
    beast::error_code ec;
    http::read_header(sock, buffer, parser, ec);
    request req;
    if (!ec) {
      if (auto refused = refused_framing(parser)) {
        write_response(sock, *refused, false, {});
        break;
      }
      req = request_head(parser.get());
      if (waits_for_continue(parser, buffer)) {
        static constexpr std::string_view go_ahead = "HTTP/1.1 100 Continue\r\n\r\n";
        beast::error_code wec;
        asio::write(sock, asio::buffer(go_ahead.data(), go_ahead.size()), wec);
        if (wec) break;
      }
      sock.start_body();
      http::read(sock, buffer, parser, ec);
    }
    // A head cut off by the stop is owed nothing: the program is ending.
    if (ec && sock.cut_by_stop()) break;
    if (ec) {
      const bool started = parser.got_some() || buffer.size() > 0;
      const bool silent = is_disconnect(ec) || ec == asio::error::timed_out;
      if (!silent || started) refuse_unreadable(sock, ec);
      break;
    }
    auto& in = parser.get();
    const bool head = in.method() == http::verb::head;
    const bool keep_alive = in.keep_alive();
    response res;
    try {
      req.body = std::move(in.body());  // up to a mebibyte of form: moved, not copied
      res = c.routes->dispatch(std::move(req), c.port);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "versefold-web: request failed: %s\n", e.what());
      res = internal_error();
    }
    counted.finish();
    // Once the server stops, this answer is the connection's last.
    const bool kept = keep_alive && !c.stop->raised();
    if (!write_response(sock, res, head, {kept, in.version() < 11})) break;
  }
}

// Serves a connection whose peer may be served, on its own thread. `owner` keeps the server
// (its I/O context and its stop signal) alive for as long as the connection lives.
void serve_connection(tcp::socket sock, std::shared_ptr<void> owner, connection_context c,
                      request_in_progress first_request) {
  (void)owner;
  connection_stream stream(sock.native_handle(), c.timeouts.send_stall, c.stop);
  try {
    serve_requests(stream, c, std::move(first_request));
  } catch (const std::exception& e) {
    // Beast or the socket failed beyond what a request can be answered for: drop this connection.
    std::fprintf(stderr, "versefold-web: connection failed: %s\n", e.what());
  }
  beast::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  sock.close(ignored);
}

// Answers a connection that may not be served with 403 and closes it, on the accepting thread:
// the answer gets what one send takes at once (a fresh connection's buffer holds it whole) and
// is never waited for, so a refused peer holds neither a thread nor the accepting one.
void refuse_at_once(tcp::socket& sock) {
  connection_stream stream(sock.native_handle(), milliseconds{0});
  try {
    response res = forbidden_account();
    write_response(stream, res, false, {});
  } catch (const std::exception&) {
    // Nothing more is owed to a peer that is refused.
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

std::uint16_t http_server::port() const { return impl_->port; }

void http_server::serve() {
  milliseconds backoff = accept_backoff_first;
  // Counted from here, on the accepting thread, so that a stop that comes before the
  // connection's thread reads it still waits for its request.
  const auto start_connection = [this](tcp::socket sock) {
    request_in_progress first_request(*impl_->busy);
    try {
      connection_context c{impl_->routes, impl_->options.timeouts, impl_->port, impl_->busy,
                           &impl_->stop};
      std::thread(serve_connection, std::move(sock), std::shared_ptr<void>(impl_), std::move(c),
                  std::move(first_request))
          .detach();
    } catch (const std::system_error& e) {
      // No thread could be made for it: the connection is closed and the server goes on.
      std::fprintf(stderr, "versefold-web: cannot serve a connection: %s\n", e.what());
    }
  };
  std::vector<tcp::socket> refused;
  const int listener = impl_->acceptor.native_handle();
  bool last_batch = false;
  while (!last_batch) {
    // Waits for a connection or the stop. Once stopped, the connections already waiting are
    // taken as one last batch, so that a request sent as the window closes is not dropped.
    if (!wait_readable_or_stop(listener, impl_->stop, milliseconds::max())) continue;
    last_batch = impl_->stop.raised();
    // Then whatever is already waiting, up to a batch: each is judged here, before it costs a
    // thread. An own connection gets its thread at once, before the next is judged, and the
    // batch's refusals are answered after, so a flood of refused connections queued before the
    // owner's delays them by no more than their judging.
    bool exhausted = false;
    for (std::size_t n = 0; n < max_accept_batch; ++n) {
      beast::error_code ec;
      tcp::socket sock{impl_->io};
      impl_->acceptor.accept(sock, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
        last_batch = true;
        break;
      }
      if (out_of_resources(ec)) {
        exhausted = true;
        break;
      }
      if (ec) continue;  // a connection that failed before it was accepted
      sock.set_option(tcp::no_delay(true), ec);
      prepare_connection_socket(sock.native_handle());
      const bool may = !impl_->options.peers ||
                       may_serve(impl_->options.peers->of_connection(sock.native_handle()));
      if (may)
        start_connection(std::move(sock));
      else
        refused.push_back(std::move(sock));
    }
    for (auto& sock : refused) refuse_at_once(sock);
    refused.clear();
    if (exhausted && !last_batch) {
      // The waiting connection stays queued until a descriptor is free again.
      wait_readable_or_stop(impl_->stop.fd(), impl_->stop, backoff);
      backoff = std::min(backoff * 2, accept_backoff_last);
    } else {
      backoff = accept_backoff_first;
    }
  }
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

void http_server::wait_idle() const { impl_->busy->wait_idle(); }

bool http_server::wait_idle_for(std::chrono::milliseconds patience) const {
  return impl_->busy->wait_idle(patience);
}

// The acceptor belongs to the thread in serve() and is never touched from here: stop() raises
// the signal that serve() and every connection thread wait on beside their sockets.
void http_server::stop() noexcept { impl_->stop.raise(); }

}  // namespace vf
