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

bool clean_output_text(std::string& text) {
  const bool replaced = replace_invalid_utf8(text);
  normalize_line_ends(text);
  return replaced;
}

}  // namespace vf
