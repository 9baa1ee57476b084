#pragma once
// The program's router: the handlers of the route table bound to the settings and the platform.

#include <memory>
#include <span>

#include "app/route_table.hpp"
#include "core/settings.hpp"
#include "http/router.hpp"
#include "platform/process.hpp"

namespace vf {

// The router of `table`, signing flash cookies with `signing_key`, with each route bound by name to
// its handler. Throws std::logic_error for a route of `table` that no handler here is bound to, and
// std::invalid_argument when `table` lacks a route a handler is bound to. `cfg`, `launcher` and
// `table` must outlive the router.
std::shared_ptr<const router> make_routes(const settings& cfg, std::string signing_key,
                                          process_launcher& launcher,
                                          std::span<const route> table = route_table());

}  // namespace vf
