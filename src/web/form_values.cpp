#include "web/form_values.hpp"

#include <boost/url/params_encoded_view.hpp>
#include <boost/url/parse_query.hpp>

#include "web/utf8.hpp"

namespace vf {

form_values default_form(const std::string& output_dir) {
  form_values f;
  f.output_dir = output_dir;
  f.lines_per_slide = "2";
  f.max_line_length = "30";
  f.selection_mode = "auto";
  f.show_log = true;
  f.open_output = true;
  f.open_in_propresenter = true;
  f.emit_placeholder_prop = false;
  f.propresenter_app = "ProPresenter";
  return f;
}

form_values posted_form(const form_pairs& pairs, const std::string& output_dir) {
  form_values f = default_form(output_dir);
  auto first = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : pairs)
      if (n == name) return &v;
    return nullptr;
  };
  auto text = [&](std::string_view name, std::string& field) {
    if (const std::string* v = first(name)) field = *v;
  };
  auto flag = [&](std::string_view name) {
    const std::string* v = first(name);
    return v != nullptr && *v == "on";
  };
  text("query", f.query);
  text("artist", f.artist);
  text("presentation_title", f.presentation_title);
  text("output_dir", f.output_dir);
  text("lines_per_slide", f.lines_per_slide);
  text("max_line_length", f.max_line_length);
  text("selection_mode", f.selection_mode);
  text("propresenter_app", f.propresenter_app);
  f.show_log = flag("show_log");
  f.open_output = flag("open_output");
  f.open_in_propresenter = flag("open_in_propresenter");
  f.emit_placeholder_prop = flag("emit_placeholder_prop");
  return f;
}

result<form_pairs> parse_form_body(std::string_view body) {
  form_pairs pairs;
  if (body.empty()) return pairs;
  // Boost.URL 1.81's parse_query measures the text again up to the first NUL, so it gets a
  // string of its own that ends where the body ends: a view into a longer text would be read
  // past its end. Decoding copies every byte into the pairs anyway.
  const std::string text(body);
  auto parsed = boost::urls::parse_query(text);
  if (!parsed)
    return refusal{
        "the form is not URL-encoded: a malformed percent escape or a character left unescaped"};
  const boost::urls::encoding_opts plus_as_space(true);
  for (auto p : *parsed) {
    auto& [name, value] =
        pairs.emplace_back(p.key.decode(plus_as_space), p.value.decode(plus_as_space));
    if (!is_valid_utf8(name) || !is_valid_utf8(value))
      return refusal{"the form's text is not valid UTF-8"};
  }
  return pairs;
}

}  // namespace vf
