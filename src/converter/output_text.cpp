#include "converter/output_text.hpp"

#include <cstring>

namespace vf {

void normalize_line_ends(std::string& text) {
  char* first_cr = static_cast<char*>(std::memchr(text.data(), '\r', text.size()));
  if (first_cr == nullptr) return;
  // Rewrites in place: the text only ever gets shorter.
  std::size_t w = static_cast<std::size_t>(first_cr - text.data());
  for (std::size_t r = w; r < text.size(); ++r) {
    char c = text[r];
    if (c == '\r') {
      c = '\n';
      if (r + 1 < text.size() && text[r + 1] == '\n') ++r;
    }
    text[w++] = c;
  }
  text.resize(w);
}

bool clean_output_text(std::string& text) {
  const bool replaced = replace_invalid_utf8(text);
  normalize_line_ends(text);
  return replaced;
}

}  // namespace vf
