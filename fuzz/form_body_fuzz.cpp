// The posted form on arbitrary bodies. Decoding gives exactly the pairs of a second reading of
// the URL Standard's form parser (below), and is refused, with a reason, exactly when one of
// them is not UTF-8. Each flag is true exactly when the first value of its name is "on", each
// text is its first value or the default, and a body built back from the pairs (every byte
// percent-encoded) decodes to the same pairs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "utf8_model.hpp"
#include "web/form_values.hpp"

namespace {

using vf::fuzz::check;

std::string percent_encoded(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0xf];
  }
  return out;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The URL Standard's application/x-www-form-urlencoded parser up to its UTF-8 step, written
// from its steps: split on "&", drop empty pieces, split at the first "=", replace "+" with a
// space, then percent-decode (a "%" not followed by two hex digits stays).
vf::form_pairs standard_reading(std::string_view body) {
  auto decode = [](std::string s) {
    for (char& c : s)
      if (c == '+') c = ' ';
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  vf::form_pairs pairs;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string piece(body.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string::npos)
      pairs.emplace_back(decode(piece), "");
    else
      pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
  }
  return pairs;
}

const std::string* first_value(const vf::form_pairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return &v;
  return nullptr;
}

struct flag_field {
  const char* name;
  bool vf::form_values::*field;
};

struct text_field {
  const char* name;
  std::string vf::form_values::*field;
};

constexpr flag_field flags[] = {
    {"show_log", &vf::form_values::show_log},
    {"open_output", &vf::form_values::open_output},
    {"open_in_propresenter", &vf::form_values::open_in_propresenter},
    {"emit_placeholder_prop", &vf::form_values::emit_placeholder_prop},
};

constexpr text_field texts[] = {
    {"query", &vf::form_values::query},
    {"artist", &vf::form_values::artist},
    {"presentation_title", &vf::form_values::presentation_title},
    {"output_dir", &vf::form_values::output_dir},
    {"lines_per_slide", &vf::form_values::lines_per_slide},
    {"max_line_length", &vf::form_values::max_line_length},
    {"selection_mode", &vf::form_values::selection_mode},
    {"propresenter_app", &vf::form_values::propresenter_app},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string output_dir = "/srv/versefold/output";

  const auto parsed = vf::parse_form_body(body);
  const vf::form_pairs expected = standard_reading(body);
  bool all_utf8 = true;
  for (const auto& [name, value] : expected)
    all_utf8 = all_utf8 && vf::fuzz::valid_utf8(name) && vf::fuzz::valid_utf8(value);
  if (!parsed) {
    check(!parsed.message().empty(), "a refused body is refused with a reason");
    check(!all_utf8, "a body is refused only when its text is not UTF-8");
    return 0;
  }
  check(all_utf8, "a body whose text is not UTF-8 is refused");
  const vf::form_pairs& pairs = *parsed;
  check(pairs == expected, "the pairs are those of the URL Standard's parser");
  const vf::form_values form = vf::posted_form(pairs, output_dir);
  const vf::form_values defaults = vf::default_form(output_dir);

  for (const flag_field& f : flags) {
    const std::string* v = first_value(pairs, f.name);
    check(form.*f.field == (v != nullptr && *v == "on"),
          "a flag is true exactly when the first value of its name is \"on\"");
  }
  for (const text_field& t : texts) {
    const std::string* v = first_value(pairs, t.name);
    check(form.*t.field == (v != nullptr ? *v : defaults.*t.field),
          "a text is the first value of its name, else the default");
  }

  std::string rebuilt;
  for (const auto& [name, value] : pairs) {
    if (!rebuilt.empty()) rebuilt += '&';
    rebuilt += percent_encoded(name);
    rebuilt += '=';
    rebuilt += percent_encoded(value);
  }
  const auto again = vf::parse_form_body(rebuilt);
  check(again && *again == pairs, "the pairs encoded back into a body decode to the same pairs");
  return 0;
}
