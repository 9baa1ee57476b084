#pragma once
// Turning the converter's raw output bytes into the text the log shows.

#include <string>

namespace vf {

// Replaces each invalid UTF-8 sequence of `text` with U+FFFD, as strict decoding defines
// validity (overlong forms, surrogates and code points past U+10FFFF are invalid), one U+FFFD
// for each maximal subpart of an invalid sequence. Gives whether anything was replaced.
bool replace_invalid_utf8(std::string& text);

// Replaces each CR LF pair with one LF, and then each remaining CR with LF.
void normalize_line_ends(std::string& text);

// Both of the above, for one stream by itself. Gives whether any bytes were replaced.
bool clean_output_text(std::string& text);

}  // namespace vf
