#include "http/download_plan.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "http/http_date.hpp"
#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace vf {

namespace {

// All fields of that name as one list, as a recipient may combine them; nothing when absent.
std::optional<std::string> combined_field(const request& req, std::string_view name) {
  std::optional<std::string> joined;
  for (const auto& h : req.headers) {
    if (!iequals(h.name, name)) continue;
    if (joined)
      *joined += ", " + h.value;
    else
      joined = h.value;
  }
  return joined;
}

// Splits a comma-separated list into its non-empty, trimmed elements.
template <class Fn>
void for_each_element(std::string_view list, Fn fn) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view element = trim_spaces_and_tabs(list.substr(0, comma));
    if (!element.empty()) fn(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

bool is_etagc(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == 0x21 || (u >= 0x23 && u <= 0x7e) || u >= 0x80;
}

// The opaque tag of one entity-tag ("W/" dropped, quotes kept), or nothing when malformed.
std::optional<std::string_view> opaque_tag(std::string_view tag, bool* weak = nullptr) {
  const bool is_weak = tag.starts_with("W/");
  if (is_weak) tag.remove_prefix(2);
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return std::nullopt;
  for (char c : tag.substr(1, tag.size() - 2))
    if (!is_etagc(c)) return std::nullopt;
  if (weak) *weak = is_weak;
  return tag;
}

// If-None-Match: weak comparison against any listed tag; "*" matches a file that exists.
bool none_match_fails(std::string_view field, std::string_view etag) {
  if (trim_spaces_and_tabs(field) == "*") return true;
  bool matched = false;
  for_each_element(field, [&](std::string_view element) {
    if (auto tag = opaque_tag(element); tag && *tag == etag) matched = true;
  });
  return matched;
}

// Whether Last-Modified is a strong validator: the file was last changed at least one second
// before the answer's Date, so that no change within the same second can hide behind it.
bool date_is_strong(const representation& rep) {
  if (!rep.dated || rep.last_modified >= rep.date) return false;
  const std::time_t second_before = rep.date - 1;  // no overflow: date is above last_modified
  return rep.last_modified < second_before ||
         (rep.last_modified == second_before && rep.modified_nanoseconds == 0);
}

// If-Range: a strong entity tag equal to ours, or a date equal to a strong Last-Modified.
bool if_range_holds(std::string_view field, const representation& rep) {
  field = trim_spaces_and_tabs(field);
  if (field.starts_with('"') || field.starts_with("W/")) {
    bool weak = false;
    auto tag = opaque_tag(field, &weak);
    return tag && !weak && *tag == rep.etag;
  }
  auto date = parse_http_date(field);
  return date && *date == rep.last_modified && date_is_strong(rep);
}

// 1*DIGIT, saturating at the largest value; nothing for an empty or non-digit text.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    v = v > (max - d) / 10 ? max : v * 10 + d;
  }
  return v;
}

download_plan whole(const representation& rep) { return {200, 0, rep.size}; }
download_plan refused() { return {416, 0, 0}; }

// The plan for a Range field of a non-empty file.
download_plan plan_range(std::string_view field, const representation& rep) {
  field = trim_spaces_and_tabs(field);
  const std::size_t eq = field.find('=');
  if (eq == std::string_view::npos) return refused();
  // Another range unit is not understood, so the field is ignored; "bytes" with white space
  // before the "=" is bytes written wrongly.
  const std::string_view unit = field.substr(0, eq);
  if (!iequals(unit, "bytes"))
    return iequals(trim_spaces_and_tabs(unit), "bytes") ? refused() : whole(rep);
  std::size_t count = 0;
  std::string_view one_range;
  for_each_element(field.substr(eq + 1), [&](std::string_view element) {
    ++count;
    one_range = element;
  });
  if (count != 1) return refused();

  const std::size_t dash = one_range.find('-');
  if (dash == std::string_view::npos) return refused();
  const std::string_view first_text = one_range.substr(0, dash);
  const std::string_view last_text = one_range.substr(dash + 1);

  if (first_text.empty()) {  // "-n": the last n bytes
    auto suffix = number(last_text);
    if (!suffix || *suffix == 0) return refused();
    const std::uint64_t length = std::min(*suffix, rep.size);
    return {206, rep.size - length, length};
  }
  auto first = number(first_text);
  if (!first) return refused();
  std::uint64_t last = rep.size - 1;
  if (!last_text.empty()) {
    auto given = number(last_text);
    if (!given || *given < *first) return refused();
    last = std::min(*given, last);
  }
  if (*first >= rep.size) return refused();
  return {206, *first, last - *first + 1};
}

}  // namespace

download_plan plan_download(const request& req, const representation& rep) {
  if (auto inm = combined_field(req, "If-None-Match")) {
    if (none_match_fails(*inm, rep.etag)) return {304, 0, 0};
  } else if (auto ims = combined_field(req, "If-Modified-Since"); ims && rep.dated) {
    auto date = parse_http_date(trim_spaces_and_tabs(*ims));
    if (date && rep.last_modified <= *date) return {304, 0, 0};
  }

  if (rep.size == 0) return whole(rep);
  auto range = combined_field(req, "Range");
  if (!range) return whole(rep);
  if (auto if_range = combined_field(req, "If-Range"); if_range && !if_range_holds(*if_range, rep))
    return whole(rep);
  return plan_range(*range, rep);
}

}  // namespace vf
