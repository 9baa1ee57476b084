#include "converter/command_preview.hpp"

#include <algorithm>

namespace vf {

namespace {

bool stays_bare(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_quote(std::string_view element) {
  if (element.empty()) return "''";
  if (std::all_of(element.begin(), element.end(), stays_bare)) return std::string(element);
  std::string quoted = "'";
  for (char c : element) {
    if (c == '\'')
      quoted += "'\"'\"'";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string command_preview(const std::vector<std::string>& argv) {
  std::string preview = "$ ";
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) preview += ' ';
    preview += shell_quote(argv[i]);
  }
  preview += "\n\n";
  return preview;
}

}  // namespace vf
