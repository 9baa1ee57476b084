#pragma once
// Strict UTF-8 checks for text that arrives from outside.

#include <string_view>

namespace vf {

// Whether `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates and nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace vf
