#pragma once
// Where the characters that HTML escaping changes lie in a text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_buffer.hpp"

namespace vf {

// The first of & < > " ' in [p, end), or `end` when there is none. Any thread may call it.
const char* next_markup(const char* p, const char* end);

// The reference that stands for one of the five in escaped text: "&amp;", "&lt;", "&gt;",
// "&quot;" or "&apos;". The one place these are written; every size below derives from it.
constexpr std::string_view markup_reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return "&apos;";
  }
}

// How many bytes escaping adds for each byte: its reference's length less one, 0 for any byte
// that is not one of the five.
inline constexpr std::array<std::uint8_t, 256> escape_extra = [] {
  std::array<std::uint8_t, 256> extra{};
  for (char c : std::string_view("&<>\"'"))
    extra[static_cast<unsigned char>(c)] = static_cast<std::uint8_t>(markup_reference(c).size() - 1);
  return extra;
}();

// The most bytes that escaping makes of one byte.
inline constexpr std::size_t escaped_most = 6;
static_assert(escaped_most == 1 + *std::max_element(escape_extra.begin(), escape_extra.end()),
              "escaped_most is the longest reference's length");

// How many bytes `text` takes escaped.
std::size_t escaped_size(std::string_view text);

// Writes `text` at `out` with each of the five written as its reference, and gives how many
// bytes that is. `out` has room for escaped_size(text) bytes (escaped_most * text.size() is
// always enough), writes nothing past them, and does not overlap `text`. The one escaper:
// both appends below write with it.
std::size_t escape_markup(std::string_view text, char* out);

// Appends `text` to `html`, escaped as escape_markup escapes it.
void append_escaped(byte_buffer& html, std::string_view text);
// Appends `text` to `out`, escaped as escape_markup escapes it, growing `out` by exactly the
// escaped size.
void append_escaped(std::string& out, std::string_view text);

}  // namespace vf
