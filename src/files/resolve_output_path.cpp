#include "files/resolve_output_path.hpp"

#include <string>
#include <vector>

namespace vf {

std::optional<std::filesystem::path> resolve_output_path(const std::filesystem::path& output_dir,
                                                         std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // An absolute name stays absolute however it normalises.
  if (name.starts_with('/')) return std::nullopt;

  std::vector<std::string_view> kept;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view segment = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  // Whatever ".." is still kept stands first, so this refuses ".." and "../...".
  if (!kept.empty() && kept.front() == "..") return std::nullopt;
  if (kept.empty()) return output_dir;

  std::string normalised;
  for (const auto& segment : kept) {
    if (!normalised.empty()) normalised += '/';
    normalised += segment;
  }
  return output_dir / normalised;
}

}  // namespace vf
