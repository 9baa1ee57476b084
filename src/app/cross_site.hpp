#pragma once
// Refusing requests that another site makes the user's browser send.

#include <optional>
#include <string>

#include "http/message.hpp"

namespace vf {

// The origin the request was sent to: "http://" and its Host header.
std::string own_origin(const request& req);

// A form post from another site: Sec-Fetch-Site present and not "same-origin" or "none"; or,
// without that header, an Origin present and not this server's own ("null" included).
bool is_cross_site_post(const request& req);

// A link or fetch from another site: Sec-Fetch-Site present and not "same-origin" or "none";
// or, without that header, a Referer present and not on this server's own origin.
bool is_cross_site_fetch(const request& req);

// 403 with a short plain-text body, in the page's language.
response cross_site_refusal();

// The routes' guards: cross_site_refusal() for a cross-site post, or fetch, as above.
std::optional<response> refuse_cross_site_post(const request& req);
std::optional<response> refuse_cross_site_fetch(const request& req);

}  // namespace vf
