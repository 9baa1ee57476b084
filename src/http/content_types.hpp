#pragma once
// The table of file extensions and content types, generated from content_types.tsv.

#include <span>
#include <string>
#include <string_view>

namespace vf {

struct content_type_entry {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
};

// Sorted by extension.
const std::span<const content_type_entry> content_type_table();

// The Content-Type of a file named `filename` (one path segment): the table's type for its
// extension, compared without regard to case, with "; charset=utf-8" for text types;
// "application/octet-stream" when the name has no extension or one the table lacks. A name
// whose only dot is its first character (".DS_Store") has no extension.
std::string content_type_for(std::string_view filename);

}  // namespace vf
