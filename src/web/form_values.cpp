#include "web/form_values.hpp"

#include "text/ascii.hpp"
#include "text/percent.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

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

namespace {

// One name or value: "+" as a space, "%" and two hex digits as that byte, a NUL as U+FFFD,
// all else kept.
std::string decode_form_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0' || (c == '%' && text.substr(i + 1, 2) == "00")) {
      out += "\xEF\xBF\xBD";
      if (c == '%') i += 2;
      continue;
    }
    if (c == '+') {
      out += ' ';
      continue;
    }
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

result<form_pairs> parse_form_body(std::string_view body) {
  form_pairs pairs;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view piece = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    auto& [name, value] = pairs.emplace_back(
        decode_form_text(piece.substr(0, eq)),
        eq == std::string_view::npos ? std::string() : decode_form_text(piece.substr(eq + 1)));
    if (!is_valid_utf8(name) || !is_valid_utf8(value))
      return refusal{"the form's text is not valid UTF-8"};
  }
  return pairs;
}

bool is_form_body_type(std::optional<std::string_view> content_type) {
  if (!content_type) return true;
  const std::string_view media =
      trim_spaces_and_tabs(content_type->substr(0, content_type->find(';')));
  return iequals(media, "application/x-www-form-urlencoded");
}

}  // namespace vf
