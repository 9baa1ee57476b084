#pragma once
// The running program's own file.

#include <filesystem>

#include "core/result.hpp"

namespace vf {

// The absolute path of the running executable with every symbolic link resolved.
result<std::filesystem::path> own_executable_path();

}  // namespace vf
