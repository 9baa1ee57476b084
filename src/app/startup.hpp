#pragma once
// Initialisation and the main sequence of the program.

#include <filesystem>
#include <functional>
#include <string>

#include "app/settings.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace vf {

// Makes the output folder, one level only; an existing folder is left untouched.
// A refusal carries the system's error.
result<bool> make_output_dir(const std::filesystem::path& dir);

// What the main sequence uses of the operating system, so tests can stand in for it.
struct desktop {
  std::function<bool(const settings&)> launch_window;
  std::function<void(const std::string& address)> open_browser;
};

// The real desktop: the window module beside the program, the desktop's opener for the browser.
desktop system_desktop(const settings& cfg, process_launcher& launcher);

// The whole program: initialisation, then the server thread and the window or the browser.
// Gives the process's exit status.
int run_program();

}  // namespace vf
