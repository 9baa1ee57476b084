#pragma once
// The table of file extensions and content types, generated from content_types.tsv.

#include <span>
#include <string_view>

namespace vf {

struct content_type_entry {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
};

// Sorted by extension.
const std::span<const content_type_entry> content_type_table();

}  // namespace vf
