#pragma once
// The desktop's own opener for files, folders and addresses.

#include <string>

namespace vf {

// The opener's command name, to be looked up on PATH: "xdg-open" on Linux, "open" on macOS.
std::string desktop_opener_command();

}  // namespace vf
