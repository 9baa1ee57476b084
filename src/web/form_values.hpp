#pragma once
// The twelve values of the form, held exactly as posted.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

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

// Decodes an application/x-www-form-urlencoded body into its pairs, in order ('+' is a space).
// Refused, with a message for the sender: a malformed percent escape, or a name or value that
// is not UTF-8 once decoded.
result<form_pairs> parse_form_body(std::string_view body);

}  // namespace vf
