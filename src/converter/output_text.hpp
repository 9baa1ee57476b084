#pragma once
// Turning the converter's raw output bytes into the text the log shows.

#include <string>

#include "text/utf8.hpp"

namespace vf {

// Replaces each CR LF pair with one LF, and then each remaining CR with LF.
void normalize_line_ends(std::string& text);

// replace_invalid_utf8 (text/utf8.hpp) and normalize_line_ends, for one stream by itself. Gives
// whether any bytes were replaced.
bool clean_output_text(std::string& text);

}  // namespace vf
