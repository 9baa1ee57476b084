#pragma once
// ASCII case, for the parts of protocols that ignore it (header names, tokens, schemes).

#include <string_view>

namespace vf {

// Case-insensitive ASCII comparison: only A-Z and a-z match across case; every other byte,
// those of UTF-8 included, matches only itself.
bool iequals(std::string_view a, std::string_view b);

}  // namespace vf
