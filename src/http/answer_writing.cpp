#include "http/answer_writing.hpp"

#include <fcntl.h>

#include <array>
#include <boost/asio/write.hpp>
#include <charconv>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_date.hpp"
#include "text/ascii.hpp"

namespace vf::server_detail {

namespace {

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

template <class Message>
void set_persistence(Message& m, persistence p) {
  m.keep_alive(p.keep_alive);
  if (p.keep_alive && p.http10_client) m.set(http::field::connection, "keep-alive");
}

void write_head(std::string& out, const response& res, std::size_t length, persistence keep);

// Writes an answer whose body is a list of pieces: the head (written as for a body in memory)
// and the pieces go out together, as many at a time as one system call takes, none of them
// copied. False when the connection cannot go on.
bool write_pieces(connection_stream& sock, const response& res, persistence keep) {
  thread_local std::string head_bytes;
  thread_local std::vector<asio::const_buffer> buffers;
  write_head(head_bytes, res, res.pieces->size(), keep);
  buffers.assign(1, asio::buffer(head_bytes));
  for (std::string_view p : res.pieces->pieces) buffers.emplace_back(p.data(), p.size());
  beast::error_code ec;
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

}  // namespace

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

}  // namespace vf::server_detail
