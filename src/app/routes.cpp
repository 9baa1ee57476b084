#include "app/routes.hpp"

#include "converter/run_route.hpp"
#include "files/download_file_route.hpp"
#include "files/open_file_route.hpp"
#include "web/index_route.hpp"

namespace vf {

std::shared_ptr<const router> make_routes(const settings& cfg, std::string signing_key,
                                          process_launcher& launcher,
                                          std::span<const route> table) {
  auto r = std::make_shared<router>(std::move(signing_key), table);
  r->add("index", [&cfg, table](const request&, flash_queue& f) { return index(cfg, table, f); });
  // What the logs of all runs at once may hold, for as long as the routes serve.
  auto pool = std::make_shared<log_pool>(cfg.MAX_RUNS_OUTPUT_BYTES);
  r->add("run", [&cfg, &launcher, pool, table](const request& q, flash_queue& f) {
    return run(cfg, launcher, *pool, table, q, f);
  });
  r->add("download_file", [&cfg](const request& q, flash_queue&) { return download_file(cfg, q); });
  r->add("open_file", [&cfg, &launcher, table](const request& q, flash_queue& f) {
    return open_file(cfg, launcher, table, q.filename, f);
  });
  r->check_every_route_bound();
  return r;
}

}  // namespace vf
