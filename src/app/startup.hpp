#pragma once
// Initialisation and the main sequence of the program.

#include <filesystem>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace vf {

// Makes the output folder, one level only; an existing folder is left untouched.
// A refusal carries the system's error.
result<void> make_output_dir(const std::filesystem::path& dir);

// What a build of the program changes in the shipped settings before they are used; the shipped
// program changes nothing.
using settings_change = void (*)(settings&);

// The whole program: initialisation, then the server thread and the window or the browser.
// Gives the process's exit status.
int run_program(settings_change change = nullptr);

}  // namespace vf
