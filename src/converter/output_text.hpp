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

// The tests' reference, not used by the program: the two below clean one whole stream at once,
// as log_stream cleans it a read at a time, so that tests and fuzz targets can compare.
void normalize_line_ends(std::string& text);
// replace_invalid_utf8 (text/utf8.hpp) and normalize_line_ends, for one whole stream by itself.
// Gives whether any bytes were replaced.
bool clean_output_text(std::string& text);

}  // namespace vf
