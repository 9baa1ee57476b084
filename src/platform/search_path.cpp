#include "platform/search_path.hpp"

#include <algorithm>
#include <vector>

namespace vf {

std::string search_path_with(std::string_view path, std::initializer_list<std::string_view> folders) {
  std::vector<std::string_view> held;
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t to = std::min(path.find(':', from), path.size());
    held.push_back(path.substr(from, to - from));
    from = to + 1;
  }
  std::string front;
  for (std::string_view folder : folders) {
    bool there = false;
    for (std::string_view h : held) there = there || h == folder;
    if (there) continue;
    front.append(folder).push_back(':');
    held.push_back(folder);
  }
  if (path.empty() && !front.empty()) front.pop_back();
  return front.append(path);
}

}  // namespace vf
