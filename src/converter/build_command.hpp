#pragma once
// The converter's command line, built from the posted form.

#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/settings.hpp"
#include "web/form_values.hpp"

namespace vf {

// The argument vector that runs the converter for `form`: the interpreter, the script's full
// path, the trimmed song title, then the options in their fixed order (7 to 19 elements).
// Refuses with "Не найден скрипт: " and the script's path when nothing exists at SCRIPT_PATH
// (links followed; a directory counts; a path that cannot be examined does not), and after
// that with "Укажи название песни" when the trimmed title is empty. Reads the file system
// once and changes nothing.
result<std::vector<std::string>> build_command(const settings& cfg, const form_values& form);

}  // namespace vf
