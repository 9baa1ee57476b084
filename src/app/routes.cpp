#include "app/routes.hpp"

#include "web/page.hpp"

namespace vf {

std::shared_ptr<const router> make_routes(const settings& cfg, std::string session_key,
                                          process_launcher& launcher) {
  (void)launcher;
  auto r = std::make_shared<router>(std::move(session_key));
  r->add("index", [&cfg](const request&, flash_queue& f) { return index(cfg, f); },
         cross_site_guard::none);
  return r;
}

}  // namespace vf
