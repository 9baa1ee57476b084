#pragma once
// GET "/": the page as it first appears.

#include <span>

#include "core/settings.hpp"
#include "http/flash.hpp"
#include "http/message.hpp"
#include "http/route.hpp"

namespace vf {

// The default form, the greeting in the log panel, the recent files, the support card; the page
// links to the routes of `routes`.
response index(const settings& s, std::span<const route> routes, flash_queue& flashes);

}  // namespace vf
