#include "converter/output_text.hpp"

#include <cstring>
#include <string_view>

namespace vf {

std::size_t normalize_line_ends(char* text, std::size_t size) {
  if (size == 0) return 0;  // `text` may be null then
  char* const end = text + size;
  char* cr = static_cast<char*>(std::memchr(text, '\r', size));
  if (cr == nullptr) return size;
  // Rewrites in place, a line at a time: the text only ever gets shorter.
  char* w = cr;
  while (cr != nullptr) {
    *w++ = '\n';
    char* r = cr + 1;
    if (r != end && *r == '\n') ++r;
    cr = static_cast<char*>(std::memchr(r, '\r', static_cast<std::size_t>(end - r)));
    char* const stop = cr != nullptr ? cr : end;
    std::memmove(w, r, static_cast<std::size_t>(stop - r));
    w += stop - r;
  }
  return static_cast<std::size_t>(w - text);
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

}  // namespace vf
