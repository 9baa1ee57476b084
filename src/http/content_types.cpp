#include "http/content_types.hpp"

#include <algorithm>

namespace vf {

namespace {

// Types whose bodies are text, so the charset applies.
bool is_text_type(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "application/xml" ||
         type == "application/yaml" || type == "image/svg+xml" || type == "application/x-subrip";
}

}  // namespace

std::string content_type_for(std::string_view filename) {
  constexpr std::string_view unknown = "application/octet-stream";
  const std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == filename.size())
    return std::string(unknown);
  std::string ext(filename.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  const auto table = content_type_table();
  const auto it = std::lower_bound(
      table.begin(), table.end(), ext,
      [](const content_type_entry& e, const std::string& x) { return e.extension < x; });
  if (it == table.end() || it->extension != ext) return std::string(unknown);
  std::string type(it->type);
  if (is_text_type(type)) type += "; charset=utf-8";
  return type;
}

}  // namespace vf
