#include "files/open_file_route.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include "files/resolve_output_path.hpp"
#include "text/utf8.hpp"

namespace vf {

response open_file(const settings& cfg, process_launcher& launcher,
                   std::span<const route> routes, const std::string& filename,
                   flash_queue& flashes) {
  const auto path = resolve_output_path(cfg.OUTPUT_DIR, filename);
  struct stat st;
  if (path && ::stat(path->c_str(), &st) == 0) {
    auto ran = launcher.open_on_desktop({cfg.DESKTOP_OPENER, path->string()});
    if (!ran) throw std::runtime_error("cannot start " + cfg.DESKTOP_OPENER + ": " + ran.message());
    push_flash(flashes, "Открываю: " + shown_utf8(filename));
  } else {
    push_flash(flashes, "Файл не найден");
  }
  return redirect_response(url_for(routes, "index"));
}

}  // namespace vf
