#include "http/request_reading.hpp"

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "http/answer_writing.hpp"
#include "http/connection_stream.hpp"
#include "http/http_server.hpp"
#include "http/socket_wait.hpp"
#include "text/ascii.hpp"

namespace vf::server_detail {

namespace {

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

}  // namespace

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

}  // namespace vf::server_detail
