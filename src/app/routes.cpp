#include "app/routes.hpp"

#include "converter/run_route.hpp"
#include "web/page.hpp"

namespace vf {

std::shared_ptr<const router> make_routes(const settings& cfg, std::string session_key,
                                          process_launcher& launcher) {
  auto r = std::make_shared<router>(std::move(session_key));
  r->add("index", [&cfg](const request&, flash_queue& f) { return index(cfg, f); },
         cross_site_guard::none);
  r->add("run",
         [&cfg, &launcher](const request& q, flash_queue& f) { return run(cfg, launcher, q, f); },
         cross_site_guard::post);
  return r;
}

}  // namespace vf
