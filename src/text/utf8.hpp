#pragma once
// Strict UTF-8 checks for text that arrives from outside.

#include <string>
#include <string_view>

namespace vf {

// Whether `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates and nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Where the first invalid sequence of `text` begins, reading from `from` on as if the text began
// there; text.size() when the rest is well-formed. A sequence cut off by the end of `text` is
// invalid.
std::size_t first_invalid_utf8(std::string_view text, std::size_t from = 0);

// Replaces each invalid UTF-8 sequence of `text` with U+FFFD, as strict decoding defines
// validity (overlong forms, surrogates and code points past U+10FFFF are invalid), one U+FFFD
// for each maximal subpart of an invalid sequence. Gives whether anything was replaced.
bool replace_invalid_utf8(std::string& text);

// The length of `text` without a character that its end cuts short: what remains of a stream
// kept up to a bound, or of the bytes read so far, so that the cut shows no replacement
// character.
std::size_t without_cut_character(std::string_view text);

// `bytes` as text that can be shown: a copy with replace_invalid_utf8 applied.
std::string shown_utf8(std::string_view bytes);

}  // namespace vf
