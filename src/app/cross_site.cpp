#include "app/cross_site.hpp"

#include "text/ascii.hpp"

namespace vf {

namespace {

// Some answer for Sec-Fetch-Site: nothing when absent, else whether it is a foreign site.
std::optional<bool> fetch_site_is_foreign(const request& req) {
  auto site = req.header("Sec-Fetch-Site");
  if (!site) return std::nullopt;
  return !(iequals(*site, "same-origin") || iequals(*site, "none"));
}

}  // namespace

std::string own_origin(const request& req) {
  return "http://" + std::string(req.header("Host").value_or(""));
}

bool is_cross_site_post(const request& req) {
  if (auto foreign = fetch_site_is_foreign(req)) return *foreign;
  auto origin = req.header("Origin");
  return origin && !iequals(*origin, own_origin(req));
}

bool is_cross_site_fetch(const request& req) {
  if (auto foreign = fetch_site_is_foreign(req)) return *foreign;
  auto referer = req.header("Referer");
  if (!referer) return false;
  const std::string origin = own_origin(req);
  if (referer->size() < origin.size() || !iequals(referer->substr(0, origin.size()), origin))
    return true;
  // The origin must end where the referer's path (or the referer itself) begins.
  return referer->size() > origin.size() && (*referer)[origin.size()] != '/';
}

response cross_site_refusal() {
  return text_response(403, "Запрос с другого сайта отклонён.\n403 Forbidden\n");
}

std::optional<response> refuse_cross_site_post(const request& req) {
  if (is_cross_site_post(req)) return cross_site_refusal();
  return std::nullopt;
}

std::optional<response> refuse_cross_site_fetch(const request& req) {
  if (is_cross_site_fetch(req)) return cross_site_refusal();
  return std::nullopt;
}

}  // namespace vf
