#include "converter/log_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "converter/output_text.hpp"
#include "text/utf8.hpp"
#include "web/markup_chars.hpp"

namespace vf {

namespace {

// A read gets 64 KiB of room, what a pipe holds until it is widened; once a read fills that,
// a mebibyte, what a widened pipe holds.
constexpr std::size_t first_scratch = 64 * 1024;
constexpr std::size_t full_scratch = 1024 * 1024;

}  // namespace

log_stream::log_stream(byte_buffer& html) : html_(html) {}

std::span<char> log_stream::room(std::size_t most) {
  if (scratch_ == nullptr) {
    scratch_ = std::make_unique_for_overwrite<char[]>(first_scratch);
    scratch_size_ = first_scratch;
  }
  return {scratch_.get() + held_, std::min(scratch_size_ - held_, most)};
}

void log_stream::commit(std::size_t n) {
  const bool filled = held_ + n == scratch_size_;
  const std::size_t size = held_ + n;
  // The end may cut a character short: it is held back until the next bytes show whether it
  // is whole. Bytes before it never depend on what follows.
  const std::size_t whole = without_cut_character({scratch_.get(), size});
  take(scratch_.get(), whole);
  held_ = size - whole;
  if (filled && scratch_size_ < full_scratch) {
    auto wider = std::make_unique_for_overwrite<char[]>(full_scratch);
    std::memcpy(wider.get(), scratch_.get() + whole, held_);
    scratch_ = std::move(wider);
    scratch_size_ = full_scratch;
  } else {
    std::memmove(scratch_.get(), scratch_.get() + whole, held_);
  }
}

std::uint64_t log_stream::finish(bool cut) {
  const std::size_t held = held_;
  held_ = 0;
  if (cut) return held;
  take(scratch_.get(), held);  // a character the stream's end cut short: invalid
  return 0;
}

void log_stream::take(char* bytes, std::size_t n) {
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
  n = normalize_line_ends(bytes, n);
  char* into = html_.room(n * escaped_most);
  html_.commit(escape_markup({bytes, n}, into));
}

}  // namespace vf
