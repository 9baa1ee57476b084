#include "http/router.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "core/result.hpp"
#include "text/ascii.hpp"
#include "text/percent.hpp"
#include "text/utf8.hpp"

namespace vf {

namespace {

constexpr std::string_view malformed_escape = "the path holds a malformed percent escape";

// Percent-decodes a path part. The decoded bytes need not be UTF-8, since a file may be named
// so; refused: a malformed escape, or raw bytes sent unescaped that are not UTF-8.
result<std::string> decode_path(std::string_view encoded) {
  auto pv = boost::urls::make_pct_string_view(encoded);
  if (!pv) return refusal{std::string(malformed_escape)};
  if (!is_valid_utf8(encoded)) return refusal{"the path holds raw bytes that are not UTF-8"};
  return pv->decode();
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The path with every escape of an unreserved character decoded ("/%72un" is "/run"); other
// escapes, and anything malformed, stay as they are.
std::string with_unreserved_decoded(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_digit_value(path[i + 1]) >= 0 &&
        hex_digit_value(path[i + 2]) >= 0) {
      const char c =
          static_cast<char>(hex_digit_value(path[i + 1]) * 16 + hex_digit_value(path[i + 2]));
      if (is_unreserved(c)) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// What the request target names: its path (query cut off) and, for the absolute form, the
// authority that stands in for the Host header.
struct target_parts {
  std::string path;
  std::optional<std::string> authority;
};

result<target_parts> read_target(std::string_view target) {
  target_parts t;
  std::string_view path = target.substr(0, target.find('?'));
  if (!target.starts_with('/')) {
    auto url = boost::urls::parse_absolute_uri(target);
    if (url && iequals(url->scheme(), "http") && url->has_authority()) {
      if (url->has_userinfo()) return refusal{"the request target holds user information"};
      t.authority = std::string(url->encoded_host_and_port());
      path = url->encoded_path();
      if (path.empty()) path = "/";
    }
  }
  t.path = with_unreserved_decoded(path);
  return t;
}

std::size_t count_headers(const request& req, std::string_view name) {
  std::size_t n = 0;
  for (const auto& h : req.headers) n += iequals(h.name, name) ? 1 : 0;
  return n;
}

// Makes `host` the request's only Host header.
void replace_host(request& req, std::string host) {
  std::erase_if(req.headers, [](const header_field& h) { return iequals(h.name, "Host"); });
  req.headers.push_back({"Host", std::move(host)});
}

}  // namespace

response forbidden_account() {
  return text_response(403,
                       "Программа отвечает только своей учётной записи этого компьютера.\n"
                       "403 Forbidden: the connection comes from another account\n");
}

response forbidden_host() {
  return text_response(403,
                       "Запрос пришёл на чужое имя сервера, и программа его не выполнила.\n"
                       "403 Forbidden\n");
}

bool host_is_own(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix)
    return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || name == "[::1]" || iequals(name, "localhost");
}

router::router(std::string signing_key, std::span<const route> table)
    : signing_key_(std::move(signing_key)) {
  check_route_table(table);
  for (const route& p : table) routes_.push_back({p, nullptr});
}

void router::add(std::string_view route_name, handler_fn handler) {
  for (bound_route& r : routes_) {
    if (r.route.name != route_name) continue;
    if (r.handler) throw std::invalid_argument("route " + std::string(route_name) + " added twice");
    r.handler = std::move(handler);
    return;
  }
  throw std::invalid_argument("unknown route " + std::string(route_name));
}

void router::check_every_route_bound() const {
  for (const bound_route& r : routes_) {
    if (!r.handler)
      throw std::logic_error("route " + std::string(r.route.name) + " has no handler");
  }
}

response router::dispatch(request req, std::uint16_t port) const {
  if (count_headers(req, "Host") > 1) return bad_request("more than one Host header");
  auto target = read_target(req.target);
  if (!target) return bad_request(target.message());
  // A request in absolute form names its server in the target, which replaces any Host header.
  if (target->authority) replace_host(req, std::move(*target->authority));
  auto host = req.header("Host");
  if (!host || !host_is_own(*host, port)) return forbidden_host();
  req.path = std::move(target->path);
  if (!boost::urls::make_pct_string_view(req.path)) return bad_request(malformed_escape);

  // HEAD is answered only where GET has no side effects.
  const bool head = req.method == "HEAD";
  const bound_route* match = nullptr;
  std::string allow;
  for (const auto& r : routes_) {
    if (!r.handler) continue;  // not served in this router
    const route& p = r.route;
    bool path_matches = p.takes_filename
                            ? req.path.size() > p.path.size() && req.path.starts_with(p.path)
                            : req.path == p.path;
    if (!path_matches) continue;
    if (head ? p.method == "GET" && p.answers_head : p.method == req.method) {
      match = &r;
      break;
    }
    if (!allow.empty()) allow += ", ";
    allow += p.method;
    if (p.answers_head) allow += ", HEAD";
  }
  if (match == nullptr) return allow.empty() ? not_found() : method_not_allowed(allow);

  if (match->route.takes_filename) {
    auto decoded = decode_path(std::string_view(req.path).substr(match->route.path.size()));
    if (!decoded) return bad_request(decoded.message());
    req.filename = std::move(*decoded);
  }
  if (match->route.guard) {
    if (auto refused = match->route.guard(req)) return std::move(*refused);
  }

  flash_queue flashes(signing_key_, req);
  response res;
  try {
    res = match->handler(req, flashes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "versefold-web: %s %s failed: %s\n", req.method.c_str(),
                 std::string(match->route.name).c_str(), e.what());
    return internal_error();
  } catch (...) {
    std::fprintf(stderr, "versefold-web: %s %s failed\n", req.method.c_str(),
                 std::string(match->route.name).c_str());
    return internal_error();
  }
  // A HEAD answer changes nothing in the browser: the queue stays as its cookie holds it.
  if (auto cookie = flashes.set_cookie(); cookie && !head)
    res.set("Set-Cookie", std::move(*cookie));
  return res;
}

}  // namespace vf
