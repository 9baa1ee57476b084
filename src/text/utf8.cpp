#include "text/utf8.hpp"

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vf {

namespace {

constexpr std::string_view replacement = "\uFFFD";

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// The length of the maximal subpart at the start of an invalid sequence: the longest prefix
// that could still begin a well-formed sequence, and at least one byte.
std::size_t maximal_subpart(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the byte after the lead
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  if (taken < n && taken < length && in(p[taken], lo, hi)) {
    ++taken;
    while (taken < n && taken < length && in(p[taken], 0x80, 0xBF)) ++taken;
  }
  return taken;
}

// Where the first invalid sequence at or after `from` starts; n when there is none.
std::size_t first_invalid(const unsigned char* bytes, std::size_t n, std::size_t from) {
  std::size_t i = from;
  while (i < n) {
    if (bytes[i] < 0x80) {
      ++i;
      // ASCII comes in long runs: skip it 32 bytes at a time while no byte has its top bit.
      while (n - i >= 32) {
        std::uint64_t w[4];
        std::memcpy(w, bytes + i, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) != 0) break;
        i += 32;
      }
      continue;
    }
    utf8proc_int32_t cp;
    const auto len = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
    if (len < 0) return i;
    i += static_cast<std::size_t>(len);
  }
  return n;
}

}  // namespace

bool replace_invalid_utf8(std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();

  std::size_t bad = first_invalid(bytes, n, 0);
  if (bad == n) return false;

  std::string fixed;
  fixed.reserve(n + n / 8 + replacement.size());
  std::size_t done = 0;
  while (bad < n) {
    fixed.append(text, done, bad - done);
    fixed += replacement;
    done = bad + maximal_subpart(bytes + bad, n - bad);
    bad = first_invalid(bytes, n, done);
  }
  fixed.append(text, done, n - done);
  text = std::move(fixed);
  return true;
}

bool is_valid_utf8(std::string_view text) {
  return first_invalid(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0) ==
         text.size();
}

std::string shown_utf8(std::string_view bytes) {
  std::string text(bytes);
  replace_invalid_utf8(text);
  return text;
}

}  // namespace vf
