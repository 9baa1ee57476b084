#pragma once
// The page template: mustache markup with the style sheet and script joined in at build time.

#include <string_view>

namespace vf {
extern const std::string_view page_template;
}
