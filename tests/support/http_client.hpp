#pragma once
// A small blocking HTTP/1.1 client for tests: plain sockets, no Beast.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vf::test {

struct http_reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> headers_named(std::string_view name) const;
};

// Sends raw bytes to 127.0.0.1:port and reads one reply (Content-Length, chunked or to EOF).
// Gives nothing when nothing could be connected or read.
std::optional<http_reply> send_raw(std::uint16_t port, std::string_view bytes);

// Sends raw bytes and gives everything the server writes until it closes the connection.
std::string send_raw_until_close(std::uint16_t port, std::string_view bytes);

// A GET (or another method) with Host 127.0.0.1:port unless `headers` names another Host.
std::optional<http_reply> http_get(std::uint16_t port, std::string_view target,
                                   std::vector<std::pair<std::string, std::string>> headers = {},
                                   std::string_view method = "GET");

// A form POST with the given url-encoded body.
std::optional<http_reply> http_post_form(
    std::uint16_t port, std::string_view target, std::string_view body,
    std::vector<std::pair<std::string, std::string>> headers = {});

// Percent-encodes a form value (spaces as '+').
std::string form_encode(std::string_view value);

// Whether something accepts connections on 127.0.0.1:port.
bool port_open(std::uint16_t port);

}  // namespace vf::test
