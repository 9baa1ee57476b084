#pragma once
// Where the characters that HTML escaping changes lie in a text.

#include <cstddef>
#include <string_view>

#include "platform/byte_buffer.hpp"

namespace vf {

// The first of & < > " ' in [p, end), or `end` when there is none. Any thread may call it.
const char* next_markup(const char* p, const char* end);

// The reference that stands for one of the five in escaped text: "&amp;", "&lt;", "&gt;",
// "&quot;" or "&apos;".
std::string_view markup_reference(char c);

// The most bytes that escaping makes of one byte.
inline constexpr std::size_t escaped_most = 6;

// Writes `text` at `out` with each of the five written as its reference, and gives how many
// bytes that is. `out` has room for escaped_most * text.size() bytes, all of which may be
// written to, and does not overlap `text`.
std::size_t escape_markup(std::string_view text, char* out);

// Appends `text` to `html`, escaped as escape_markup escapes it.
void append_escaped(byte_buffer& html, std::string_view text);

}  // namespace vf
