#include "app/router.hpp"

#include <boost/url/pct_string_view.hpp>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/result.hpp"
#include "web/cross_site.hpp"
#include "web/utf8.hpp"

namespace vf {

namespace {

// Percent-decodes a path part. The decoded bytes need not be UTF-8, since a file may be named
// so; refused: a malformed escape, or raw bytes sent unescaped that are not UTF-8.
result<std::string> decode_path(std::string_view encoded) {
  auto pv = boost::urls::make_pct_string_view(encoded);
  if (!pv) return refusal{"the path holds a malformed percent escape"};
  if (!is_valid_utf8(encoded)) return refusal{"the path holds raw bytes that are not UTF-8"};
  return pv->decode();
}

}  // namespace

response forbidden_host() { return text_response(403, "403 Forbidden: unknown host\n"); }

bool host_is_own(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix)
    return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || iequals(name, "localhost");
}

router::router(std::string session_key) : key_(std::move(session_key)) {}

void router::add(std::string_view route_name, handler_fn handler, cross_site_guard guard) {
  for (auto it = route_paths_begin(); it != route_paths_end(); ++it) {
    if (it->name == route_name) {
      routes_.push_back({*it, std::move(handler), guard});
      return;
    }
  }
  throw std::invalid_argument("unknown route " + std::string(route_name));
}

response router::dispatch(request req, std::uint16_t port) const {
  auto host = req.header("Host");
  if (!host || !host_is_own(*host, port)) return forbidden_host();

  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  const route* match = nullptr;
  std::string allow;
  for (const auto& r : routes_) {
    const route_path& p = r.path;
    bool path_matches = p.takes_filename
                            ? req.path.size() > p.path.size() && req.path.starts_with(p.path)
                            : req.path == p.path;
    if (!path_matches) continue;
    if (p.method == method) {
      match = &r;
      break;
    }
    if (!allow.empty()) allow += ", ";
    allow += p.method;
    if (p.method == "GET") allow += ", HEAD";
  }
  if (match == nullptr) return allow.empty() ? not_found() : method_not_allowed(allow);

  if (match->path.takes_filename) {
    auto decoded = decode_path(std::string_view(req.path).substr(match->path.path.size()));
    if (!decoded) return bad_request(decoded.message());
    req.filename = std::move(*decoded);
  }
  if ((match->guard == cross_site_guard::post && is_cross_site_post(req)) ||
      (match->guard == cross_site_guard::fetch && is_cross_site_fetch(req)))
    return cross_site_refusal();

  flash_queue flashes(key_, req);
  response res;
  try {
    res = match->handler(req, flashes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "versefold-web: %s %s failed: %s\n", req.method.c_str(),
                 std::string(match->path.name).c_str(), e.what());
    return internal_error();
  } catch (...) {
    std::fprintf(stderr, "versefold-web: %s %s failed\n", req.method.c_str(),
                 std::string(match->path.name).c_str());
    return internal_error();
  }
  if (auto cookie = flashes.set_cookie()) res.set("Set-Cookie", std::move(*cookie));
  return res;
}

}  // namespace vf
