#pragma once
// Turning a requested file name into a path inside the output folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vf {

// The path inside `output_dir` that `name` stands for, judged on the text alone: the name is
// normalised lexically as a POSIX path (runs of "/" count as one, "." segments drop out, ".."
// cancels the nearest preceding segment that is not itself "..", a trailing "/" drops, and
// nothing left means "." — the folder itself). Refused (nothing): a normalised name that begins
// with "/", is "..", or begins with "../", and a name holding a NUL character. Symbolic links
// inside the folder are not looked at and may lead anywhere.
std::optional<std::filesystem::path> resolve_output_path(const std::filesystem::path& output_dir,
                                                         std::string_view name);

}  // namespace vf
