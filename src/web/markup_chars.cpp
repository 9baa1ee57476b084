#include "web/markup_chars.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vf {

namespace {

// Sixteen bytes, compared all at once (SSE2 on x86-64, NEON on arm64, plain code elsewhere).
typedef unsigned char bytes16 __attribute__((vector_size(16)));

bytes16 load16(const char* p) {
  bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// All ones in each byte of `x` that is one of the five, else zero. & and ' are 26 and 27, < and
// > 3C and 3E, so two pairs take one comparison each.
bytes16 markup16(bytes16 x) {
  return reinterpret_cast<bytes16>(((x | 1) == '\'') | ((x | 2) == '>') | (x == '"'));
}

// The halves of a mask, as words in memory order.
struct halves {
  std::uint64_t first, second;
};
halves split(bytes16 mask) {
  halves h;
  std::memcpy(&h, &mask, sizeof h);
  return h;
}

// The index of the first set byte of the word `w` (not zero), in memory order.
unsigned first_byte(std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<unsigned>(std::countr_zero(w)) / 8;
  else
    return static_cast<unsigned>(std::countl_zero(w)) / 8;
}

// The index of the first set byte of `mask`, or 16 when none is.
unsigned first_set(bytes16 mask) {
  const halves h = split(mask);
  if (h.first != 0) return first_byte(h.first);
  if (h.second != 0) return 8 + first_byte(h.second);
  return 16;
}

bool is_markup(char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

}  // namespace

const char* next_markup(const char* p, const char* const end) {
  // Plain text, the usual case, goes 32 bytes at a time; a block that holds one of the five
  // says where at once.
  while (end - p >= 32) {
    const bytes16 a = markup16(load16(p)), b = markup16(load16(p + 16));
    const halves any = split(a | b);
    if ((any.first | any.second) != 0) {
      const unsigned at = first_set(a);
      return p + (at < 16 ? at : 16 + first_set(b));
    }
    p += 32;
  }
  if (end - p >= 16) {
    const unsigned at = first_set(markup16(load16(p)));
    if (at < 16) return p + at;
    p += 16;
  }
  while (p != end && !is_markup(*p)) ++p;
  return p;
}

std::size_t escaped_size(std::string_view text) {
  std::size_t n = text.size();
  const char* const end = text.data() + text.size();
  for (const char* p = next_markup(text.data(), end); p != end; p = next_markup(p + 1, end))
    n += escape_extra[static_cast<unsigned char>(*p)];
  return n;
}

std::size_t escape_markup(std::string_view text, char* const out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  char* w = out;
  // Sixteen bytes are stored at once, then as many of them kept as come before the first of the
  // five. At least sixteen bytes are left to read, each of which writes at least one, so the
  // store stays inside the escaped text's own size.
  while (end - p >= 16) {
    const bytes16 x = load16(p);
    std::memcpy(w, &x, sizeof x);
    const unsigned at = first_set(markup16(x));
    if (at == 16) {
      p += 16;
      w += 16;
      continue;
    }
    p += at;
    w += at;
    const std::string_view ref = markup_reference(*p++);
    std::memcpy(w, ref.data(), ref.size());
    w += ref.size();
  }
  for (; p != end; ++p) {
    if (!is_markup(*p)) {
      *w++ = *p;
      continue;
    }
    const std::string_view ref = markup_reference(*p);
    std::memcpy(w, ref.data(), ref.size());
    w += ref.size();
  }
  return static_cast<std::size_t>(w - out);
}

void append_escaped(byte_buffer& html, std::string_view text) {
  html.commit(escape_markup(text, html.room(text.size() * escaped_most)));
}

void append_escaped(std::string& out, std::string_view text) {
  // Most texts hold none of the five: one scan finds that, and they are copied as they are.
  const char* const end = text.data() + text.size();
  const char* const first = next_markup(text.data(), end);
  if (first == end) {
    out.append(text);
    return;
  }
  const std::size_t plain = static_cast<std::size_t>(first - text.data());
  const std::string_view rest = text.substr(plain);
  const std::size_t at = out.size();
  out.resize(at + plain + escaped_size(rest));
  std::memcpy(out.data() + at, text.data(), plain);
  escape_markup(rest, out.data() + at + plain);
}

}  // namespace vf
