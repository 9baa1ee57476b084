#pragma once
// Turning the converter's raw output bytes into the text the log shows.

#include <cstddef>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace vf {

// Replaces each CR LF pair with one LF, and then each remaining CR with LF, in the `size` bytes
// at `text`, in place; gives the new size (never larger).
std::size_t normalize_line_ends(char* text, std::size_t size);
void normalize_line_ends(std::string& text);

// The length of `text` without a character that its end cuts short: what remains of a stream
// kept up to a bound, so that the cut shows no replacement character.
std::size_t without_cut_character(std::string_view text);

// replace_invalid_utf8 (text/utf8.hpp) and normalize_line_ends, for one whole stream by itself
// (log_stream does the same a read at a time). Gives whether any bytes were replaced.
bool clean_output_text(std::string& text);

}  // namespace vf
