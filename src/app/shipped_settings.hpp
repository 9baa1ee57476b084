#pragma once
// The settings the program ships with, made once at start-up.

#include <filesystem>

#include "core/settings.hpp"

namespace vf {

// The shipped settings for a program whose own file lies in `base_dir`.
settings make_settings(const std::filesystem::path& base_dir);

}  // namespace vf
