// The posted form on arbitrary bodies. Decoding gives the pairs or a refusal that says why; the
// pairs it gives are UTF-8. Each flag is true exactly when the first value of its name is "on",
// each text is its first value or the default, and a body built back from the pairs (every
// byte percent-encoded) decodes to the same pairs.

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
  if (!parsed) {
    check(!parsed.message().empty(), "a refused body is refused with a reason");
    return 0;
  }
  const vf::form_pairs& pairs = *parsed;
  for (const auto& [name, value] : pairs)
    check(vf::fuzz::valid_utf8(name) && vf::fuzz::valid_utf8(value), "the pairs are UTF-8");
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
