#pragma once
// Where a download is saved: a plain file name made from the one the server suggests, and the
// first path in the Downloads folder under that name that is not taken. Shared by the window
// modules; it knows nothing of any window kit.

#include <sys/stat.h>

#include <set>
#include <string>

namespace vf::window {

// The suggested name as one plain file name: no folder part, never empty, "." or "..".
inline std::string plain_file_name(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

// `folder`/`name` when nothing is there yet (nor handed out in `reserved`), otherwise the first
// free one of "stem (1).ext", "stem (2).ext", ...: nothing is ever overwritten. The extension is
// what follows the last dot, except a leading one (".profile" has none).
inline std::string free_path(const std::string& folder, const std::string& name,
                             const std::set<std::string>& reserved) {
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  auto taken = [&reserved](const std::string& path) {
    struct stat st {};
    return reserved.count(path) != 0 || ::lstat(path.c_str(), &st) == 0;
  };
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  std::string path = prefix + name;
  for (int n = 1; taken(path); ++n) path = prefix + stem + " (" + std::to_string(n) + ")" + ext;
  return path;
}

}  // namespace vf::window
