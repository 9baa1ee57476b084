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

std::size_t without_cut_character(std::string_view text) {
  const std::size_t n = text.size();
  // The last sequence starts at most three bytes before the end.
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? n - back : n;
  }
  return n;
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
