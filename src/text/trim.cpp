#include "text/trim.hpp"

#include <array>

namespace vf {

namespace {

// The white-space code points in UTF-8. Each encoding is a whole character, so matching one
// at either end of the text never cuts a longer character apart.
constexpr std::array<std::string_view, 29> white_space = {
    "\t",     "\n",     "\v",     "\f",     "\r",     "\x1c",   "\x1d",   "\x1e",
    "\x1f",   " ",      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
    "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool strip_front(std::string_view& text) {
  for (auto ws : white_space) {
    if (text.starts_with(ws)) {
      text.remove_prefix(ws.size());
      return true;
    }
  }
  return false;
}

bool strip_back(std::string_view& text) {
  for (auto ws : white_space) {
    if (text.ends_with(ws)) {
      text.remove_suffix(ws.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (strip_front(text)) {
  }
  while (strip_back(text)) {
  }
  return text;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace vf
