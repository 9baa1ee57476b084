#include "converter/output_text.hpp"

#include <cstring>
#include <string_view>

namespace vf {

std::size_t normalize_line_ends(char* text, std::size_t size) {
  if (size == 0) return 0;  // `text` may be null then
  char* first_cr = static_cast<char*>(std::memchr(text, '\r', size));
  if (first_cr == nullptr) return size;
  // Rewrites in place: the text only ever gets shorter.
  std::size_t w = static_cast<std::size_t>(first_cr - text);
  for (std::size_t r = w; r < size; ++r) {
    char c = text[r];
    if (c == '\r') {
      c = '\n';
      if (r + 1 < size && text[r + 1] == '\n') ++r;
    }
    text[w++] = c;
  }
  return w;
}

void normalize_line_ends(std::string& text) {
  text.resize(normalize_line_ends(text.data(), text.size()));
}

bool clean_output_text(std::string& text) {
  const bool replaced = replace_invalid_utf8(text);
  normalize_line_ends(text);
  return replaced;
}

bool clean_output_text(byte_buffer& text, std::size_t from) {
  const std::string_view part = text.view().substr(from);
  // Valid output, the usual case, is cleaned where it lies; invalid output is mended in a copy.
  const bool replaced = !is_valid_utf8(part);
  if (replaced) {
    std::string mended(part);
    replace_invalid_utf8(mended);
    text.truncate(from);
    text.append(mended);
  }
  text.truncate(from + normalize_line_ends(text.data() + from, text.size() - from));
  return replaced;
}

}  // namespace vf
