#pragma once
// The settings the program ships with, made once at start-up.

#include <filesystem>

#include "core/settings.hpp"

namespace vf {

// The shipped settings for a program whose output folder and converter are in `base_dir`.
settings make_settings(const std::filesystem::path& base_dir);

// The folder that keeps the output folder and the converter of the program whose own file
// (absolute, its links resolved) is `program`: the folder that holds it, or, for a program
// inside a Mac application bundle (NAME.app/Contents/MacOS/program), the folder that holds the
// bundle: the Finder shows a bundle as one icon, and a file put into it breaks its signature.
std::filesystem::path base_dir_of(const std::filesystem::path& program);

}  // namespace vf
