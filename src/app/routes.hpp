#pragma once
// The program's router: the handlers of the route table bound to the settings and the platform.

#include <memory>

#include "core/settings.hpp"
#include "http/router.hpp"
#include "platform/process.hpp"

namespace vf {

// `cfg` and `launcher` must outlive the router.
std::shared_ptr<const router> make_routes(const settings& cfg, std::string session_key,
                                          process_launcher& launcher);

}  // namespace vf
