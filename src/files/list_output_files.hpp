#pragma once
// The twenty newest regular files of the output folder.

#include <filesystem>
#include <vector>

#include "files/file_entry.hpp"

namespace vf {

// Newest first, at most 20; entries that are not regular files, or whose status cannot be read,
// are skipped. An unreadable folder gives the empty list. Read afresh on every call.
std::vector<file_entry> list_output_files(const std::filesystem::path& output_dir);

}  // namespace vf
