#include "app/routes.hpp"

#include "converter/run_route.hpp"
#include "files/download_file.hpp"
#include "files/open_file.hpp"
#include "web/page.hpp"

namespace vf {

std::shared_ptr<const router> make_routes(const settings& cfg, std::string session_key,
                                          process_launcher& launcher) {
  auto r = std::make_shared<router>(std::move(session_key));
  r->add("index", [&cfg](const request&, flash_queue& f) { return index(cfg, f); });
  r->add("run",
         [&cfg, &launcher](const request& q, flash_queue& f) { return run(cfg, launcher, q, f); });
  r->add("download_file", [&cfg](const request& q, flash_queue&) { return download_file(cfg, q); });
  r->add("open_file", [&cfg, &launcher](const request& q, flash_queue& f) {
    return open_file(cfg, launcher, q.filename, f);
  });
  return r;
}

}  // namespace vf
