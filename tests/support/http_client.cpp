#include "support/http_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/loopback_socket.hpp"

namespace vf::test {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The status line and headers of a reply whose head ends at `head_end`.
std::optional<http_reply> parse_head(std::string_view raw, size_t head_end) {
  http_reply r;
  std::string_view head = raw.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  if (status_line.size() < 12) return std::nullopt;
  r.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
    }
    pos = e + 2;
  }
  return r;
}

std::optional<http_reply> parse_reply(const std::string& raw) {
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  auto parsed = parse_head(raw, head_end);
  if (!parsed) return std::nullopt;
  http_reply& r = *parsed;
  std::string body = raw.substr(head_end + 4);
  auto te = r.header("Transfer-Encoding");
  if (te && iequal(*te, "chunked")) {
    std::string out;
    size_t p = 0;
    while (p < body.size()) {
      size_t e = body.find("\r\n", p);
      if (e == std::string::npos) break;
      size_t n = std::stoul(body.substr(p, e - p), nullptr, 16);
      if (n == 0) break;
      out += body.substr(e + 2, n);
      p = e + 2 + n + 2;
    }
    body = out;
  } else if (auto cl = r.header("Content-Length")) {
    body.resize(std::min<size_t>(body.size(), std::stoull(*cl)));
  }
  r.body = std::move(body);
  return parsed;
}

}  // namespace

std::optional<std::string> http_reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> http_reply::headers_named(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) out.push_back(v);
  return out;
}

std::optional<http_reply> send_raw(std::uint16_t port, std::string_view bytes) {
  int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  // Once the head has come: how many bytes make the whole reply, when the head tells.
  bool head_read = false;
  std::optional<size_t> whole;
  for (;;) {
    if (!head_read) {
      size_t head_end = raw.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_read = true;
        auto head = parse_head(raw, head_end);
        if (head && (head->status == 304 || head->status == 204)) break;
        auto cl = head ? head->header("Content-Length") : std::nullopt;
        if (cl) whole = head_end + 4 + std::stoull(*cl);
      }
    }
    if (whole && raw.size() >= *whole) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return parse_reply(raw);
}

std::string send_raw_until_close(std::uint16_t port, std::string_view bytes) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    raw.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return raw;
}

std::optional<http_reply> http_get(std::uint16_t port, std::string_view target,
                                   std::vector<std::pair<std::string, std::string>> headers,
                                   std::string_view method) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [n, v] : headers) has_host |= iequal(n, "Host");
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [n, v] : headers) req += n + ": " + v + "\r\n";
  req += "Connection: close\r\n\r\n";
  return send_raw(port, req);
}

std::optional<http_reply> http_post_form(std::uint16_t port, std::string_view target,
                                         std::string_view body,
                                         std::vector<std::pair<std::string, std::string>> headers) {
  std::string req = "POST " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [n, v] : headers) has_host |= iequal(n, "Host");
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [n, v] : headers) req += n + ": " + v + "\r\n";
  req += "Content-Type: application/x-www-form-urlencoded\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  req += body;
  return send_raw(port, req);
}

std::string form_encode(std::string_view value) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool port_open(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace vf::test
