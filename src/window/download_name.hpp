#pragma once
// Where a download is saved: a plain file name made from the one the server suggests, and the
// first path in the Downloads folder under that name that is not taken. Shared by the window
// modules; it knows nothing of any window kit.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <set>
#include <string>
#include <utility>

namespace vf::window {

// The suggested name as one plain file name: no folder part, never empty, "." or "..".
inline std::string plain_file_name(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

// What WebKit appends to a destination's name while the download is under way; the name with it
// must fit the folder's limit too.
inline constexpr std::size_t temporary_suffix_bytes = sizeof(".wkdownload") - 1;

// The longest file name in bytes that `folder` takes (NAME_MAX where the system does not say).
inline std::size_t name_max(const std::string& folder) {
  const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

// The first `bytes` bytes of `text` or fewer, never cutting a UTF-8 character in two.
inline std::string utf8_prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// `name` split into stem and extension: the extension is what follows the last dot, except a
// leading one (".profile" has none).
inline std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// `stem` + `tail` + `ext` within `max_bytes`: the stem is shortened at a character boundary, and
// the extension is kept unless it alone leaves no room, when the whole name is shortened.
inline std::string fitted_name(const std::string& stem, const std::string& tail,
                               const std::string& ext, std::size_t max_bytes) {
  const std::size_t fixed = tail.size() + ext.size();
  if (fixed < max_bytes && stem.size() + fixed > max_bytes) {
    const std::string cut = utf8_prefix(stem, max_bytes - fixed);
    if (!cut.empty()) return cut + tail + ext;
  }
  if (stem.size() + fixed <= max_bytes) return stem + tail + ext;
  return utf8_prefix(stem + ext, max_bytes > tail.size() ? max_bytes - tail.size() : 0) + tail;
}

// `folder`/`name` when nothing is there yet (nor handed out in `reserved`), otherwise the first
// free one of "stem (1).ext", "stem (2).ext", ...: nothing is ever overwritten. Every name, with
// WebKit's temporary suffix, fits within `max_bytes` (the folder's own limit when 0): a long stem
// is shortened at a UTF-8 character boundary and the extension is kept.
inline std::string free_path(const std::string& folder, const std::string& name,
                             const std::set<std::string>& reserved, std::size_t max_bytes = 0) {
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  if (max_bytes == 0) max_bytes = name_max(folder.empty() ? "." : folder);
  const std::size_t room =
      max_bytes > temporary_suffix_bytes ? max_bytes - temporary_suffix_bytes : 1;
  auto taken = [&reserved](const std::string& path) {
    struct stat st {};
    return reserved.count(path) != 0 || ::lstat(path.c_str(), &st) == 0;
  };
  const auto [stem, ext] = split_extension(name);
  std::string path = prefix + fitted_name(stem, "", ext, room);
  for (int n = 1; taken(path); ++n)
    path = prefix + fitted_name(stem, " (" + std::to_string(n) + ")", ext, room);
  return path;
}

}  // namespace vf::window
