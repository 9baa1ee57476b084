#include "converter/build_command.hpp"

#include <filesystem>
#include <system_error>

#include "text/trim.hpp"

namespace vf {

namespace {

// Whether something exists at `p`, links followed; an error in examining it counts as absent.
bool exists_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) && !ec;
}

}  // namespace

result<std::vector<std::string>> build_command(const settings& cfg, const form_values& form) {
  if (!exists_at(cfg.SCRIPT_PATH)) return refusal{"Не найден скрипт: " + cfg.SCRIPT_PATH.string()};

  std::vector<std::string> argv{cfg.CONVERTER_INTERPRETER, cfg.SCRIPT_PATH.string()};

  const std::string_view query = trim_white_space(form.query);
  if (query.empty()) return refusal{"Укажи название песни"};
  argv.emplace_back(query);

  // A name and its value, when the trimmed value is not empty.
  auto add_if_filled = [&argv](const char* name, const std::string& value) {
    const std::string_view trimmed = trim_white_space(value);
    if (trimmed.empty()) return;
    argv.emplace_back(name);
    argv.emplace_back(trimmed);
  };

  add_if_filled("--artist", form.artist);
  add_if_filled("--presentation-title", form.presentation_title);
  if (form.selection_mode == "manual") argv.emplace_back("--manual-song-selection");
  add_if_filled("--output-dir", form.output_dir);
  // The layout numbers pass exactly as posted, even when empty.
  argv.insert(argv.end(), {"--lines-per-slide", form.lines_per_slide});
  argv.insert(argv.end(), {"--max-line-length", form.max_line_length});
  if (form.open_output) argv.emplace_back("--open-output");
  if (form.open_in_propresenter) {
    argv.emplace_back("--open-in-propresenter");
    add_if_filled("--propresenter-app", form.propresenter_app);
  }
  if (form.emit_placeholder_prop) argv.emplace_back("--emit-placeholder-prop");
  return argv;
}

}  // namespace vf
