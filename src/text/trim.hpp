#pragma once
// Trimming white space from the ends of a text: Unicode's, or only spaces and tabs.

#include <string_view>

namespace vf {

// `text` without the white space at its start and end. White space is the 29 code points of
// the Unicode White_Space property: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. U+200B and U+FEFF are
// not among them. Characters inside the text, and bytes that are not valid UTF-8, stay.
std::string_view trim_white_space(std::string_view text);

// `text` without the spaces and tabs at its start and end: the optional white space around
// HTTP field values, parameters and cookies.
std::string_view trim_spaces_and_tabs(std::string_view text);

}  // namespace vf
