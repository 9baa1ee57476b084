#include "converter/log_stream.hpp"

#include <cstring>
#include <string>

#include "converter/output_text.hpp"
#include "text/utf8.hpp"
#include "web/markup_chars.hpp"

namespace vf {

log_stream::log_stream(byte_buffer& html) : html_(html) {}

void log_stream::take(char* bytes, std::size_t n) {
  // The bytes held back go first.
  char* const data = bytes - held_size_;
  std::memcpy(data, held_, held_size_);
  const std::size_t size = held_size_ + n;
  // The end may cut a character short: it is held back until the next bytes show whether it
  // is whole. Bytes before it never depend on what follows.
  const std::size_t whole = without_cut_character({data, size});
  held_size_ = size - whole;
  std::memcpy(held_, data + whole, held_size_);
  clean(data, whole);
}

std::uint64_t log_stream::finish(bool cut) {
  const std::size_t held = held_size_;
  held_size_ = 0;
  if (cut) return held;
  char last[room_before];
  std::memcpy(last, held_, held);
  clean(last, held);  // a character that the stream's end cut short: invalid
  return 0;
}

void log_stream::clean(char* bytes, std::size_t n) {
  if (n == 0) return;
  std::string mended;
  // Valid output, the usual case, is cleaned where it lies; invalid output in a mended copy.
  if (first_invalid_utf8({bytes, n}) != n) {
    mended.assign(bytes, n);
    replace_invalid_utf8(mended);
    replaced_ = true;
    bytes = mended.data();
    n = mended.size();
  }
  // A CR LF whose CR ended the bytes before: the CR already became the line's LF.
  if (after_cr_ && bytes[0] == '\n') {
    ++bytes;
    --n;
  }
  if (n == 0) {
    after_cr_ = false;
    return;
  }
  after_cr_ = bytes[n - 1] == '\r';
  append_escaped(html_, {bytes, normalize_line_ends(bytes, n)});
}

}  // namespace vf
