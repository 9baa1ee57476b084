#include "app/routes.hpp"

#include "converter/run_route.hpp"
#include "files/download_file.hpp"
#include "files/open_file.hpp"
#include "web/page.hpp"

namespace vf {

std::shared_ptr<const router> make_routes(const settings& cfg, std::string session_key,
                                          process_launcher& launcher) {
  auto r = std::make_shared<router>(std::move(session_key));
  r->add(
      "index", [&cfg](const request&, flash_queue& f) { return index(cfg, f); },
      cross_site_guard::none);
  r->add(
      "run",
      [&cfg, &launcher](const request& q, flash_queue& f) { return run(cfg, launcher, q, f); },
      cross_site_guard::post);
  r->add(
      "download_file", [&cfg](const request& q, flash_queue&) { return download_file(cfg, q); },
      cross_site_guard::fetch);
  r->add(
      "open_file",
      [&cfg, &launcher](const request& q, flash_queue& f) {
        return open_file(cfg, launcher, q.filename, f);
      },
      cross_site_guard::fetch);
  return r;
}

}  // namespace vf
