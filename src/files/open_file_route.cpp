#include "files/open_file_route.hpp"

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "files/resolve_output_path.hpp"
#include "platform/desktop_opener.hpp"
#include "text/utf8.hpp"

namespace vf {

namespace {

// Why `shown` (a folder when `folder`) did not open, and what the user can do about it: the
// opener `opener` ended with `code` (not 0; negative: a signal).
std::string not_opened(const std::string& shown, bool folder, const std::string& opener, int code) {
  const std::string start = "Не удалось открыть " + shown + ": ";
  switch (opener_failure_of(code)) {
    case opener_failure::no_application:
      if (folder)
        return start +
               "на компьютере нет программы, которая показывает папки. Откройте её "
               "сами в папке результата.";
      return start +
             "на компьютере нет программы, которая открывает файлы такого типа. "
             "Установите её или сохраните файл ссылкой «Скачать».";
    case opener_failure::item_missing:
      return start + (folder ? "её" : "его") + " уже нет в папке результата.";
    case opener_failure::other:
      break;
  }
  const std::string how = code < 0 ? "была прервана сигналом " + std::to_string(-code)
                                   : "завершилась с ошибкой, код " + std::to_string(code);
  return start + "программа, которая открывает файлы на этом компьютере («" + opener + "»), " +
         how + ".";
}

}  // namespace

response open_file(const settings& cfg, process_launcher& launcher,
                   std::span<const route> routes, const std::string& filename,
                   flash_queue& flashes) {
  const auto path = resolve_output_path(cfg.OUTPUT_DIR, filename);
  struct stat st;
  if (path && ::stat(path->c_str(), &st) == 0) {
    auto ran = launcher.open_on_desktop({cfg.DESKTOP_OPENER, path->string()});
    if (!ran) throw std::runtime_error("cannot start " + cfg.DESKTOP_OPENER + ": " + ran.message());
    const std::optional<int> ended = *ran;
    if (ended && *ended != 0)
      push_flash(flashes,
                 not_opened(shown_utf8(filename), S_ISDIR(st.st_mode), cfg.DESKTOP_OPENER, *ended));
    else
      push_flash(flashes, "Открываю: " + shown_utf8(filename));
  } else {
    push_flash(flashes, "Файл не найден");
  }
  return redirect_response(url_for(routes, "index"));
}

}  // namespace vf
