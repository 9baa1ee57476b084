#pragma once
// The twelve values of the form, held exactly as posted.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vf {

struct form_values {
  std::string query;
  std::string artist;
  std::string presentation_title;
  std::string output_dir;
  std::string lines_per_slide;
  std::string max_line_length;
  std::string selection_mode;
  bool show_log = true;
  bool open_output = true;
  bool open_in_propresenter = true;
  bool emit_placeholder_prop = false;
  std::string propresenter_app;

  bool operator==(const form_values&) const = default;
};

using form_pairs = std::vector<std::pair<std::string, std::string>>;

// The defaults; `output_dir` is the full path of the output folder.
form_values default_form(const std::string& output_dir);

// Reads a posted form: the first value of a name counts, flags are true only for exactly "on".
form_values posted_form(const form_pairs& pairs, const std::string& output_dir);

// Decodes an application/x-www-form-urlencoded body into its pairs, in order, as the URL
// Standard's parser reads one: the body split on "&" with empty pieces dropped, each piece
// split at its first "=" (none: an empty value), then in name and value "+" read as a space and
// "%" with two hex digits as that byte; a "%" without them, and every other byte, stays as it
// is, but a NUL, raw or escaped, which no page or command line can hold, is read as U+FFFD.
// Refused, with a message for the sender: a name or value that is not UTF-8 once decoded
// (where the Standard would put U+FFFD in its place).
result<form_pairs> parse_form_body(std::string_view body);

// Whether a POST with this Content-Type (nothing: none was sent) carries such a body: no
// Content-Type, or the media type application/x-www-form-urlencoded in any case, with or
// without parameters.
bool is_form_body_type(std::optional<std::string_view> content_type);

}  // namespace vf
