// Range and conditional requests against a file of fuzzed size, entity tag and modification
// time. The input is lines "Name: value": "size", "etag", "mtime" and "mtime_ns" describe the
// file and "date" the answer's Date, every other line is a request header (Range, If-Range,
// If-None-Match, If-Modified-Since, ...). The answer is 200, 206, 304 or 416; 200 is the whole
// file; 206 is at least one byte; the bytes of 200 and 206 lie inside the file, computed
// without overflow; 304 needs a conditional header; 206 and 416 need a Range of a non-empty
// file; a 206 under an If-Range that is a date needs a file changed at least one second before
// the answer's Date.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/download_plan.hpp"

namespace {

using vf::fuzz::check;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

template <class Int>
Int number(std::string_view text) {
  Int v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

bool has(const vf::request& req, std::string_view name) { return req.header(name).has_value(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  vf::representation rep;
  rep.etag = "\"5d-65a1b2c3-0\"";
  vf::request req;
  req.method = "GET";
  while (!input.empty()) {
    const std::size_t nl = input.find('\n');
    const std::string_view line = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "size") {
      rep.size = number<std::uint64_t>(value);
    } else if (name == "mtime") {
      rep.last_modified = static_cast<std::time_t>(number<std::int64_t>(value));
    } else if (name == "mtime_ns") {
      rep.modified_nanoseconds = number<long>(value) % 1'000'000'000;
      if (rep.modified_nanoseconds < 0) rep.modified_nanoseconds = -rep.modified_nanoseconds;
    } else if (name == "date") {
      rep.date = static_cast<std::time_t>(number<std::int64_t>(value));
    } else if (name == "etag") {
      const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
      rep.etag = quoted ? std::string(value) : "\"" + std::string(value) + "\"";
    } else {
      req.headers.push_back({std::string(name), std::string(value)});
    }
  }

  const vf::download_plan plan = vf::plan_download(req, rep);
  switch (plan.status) {
    case 200:
      check(plan.offset == 0 && plan.length == rep.size, "200 sends the whole file");
      break;
    case 206:
      check(plan.length >= 1, "206 sends at least one byte");
      check(plan.offset <= rep.size && plan.length <= rep.size - plan.offset,
            "206 sends bytes inside the file");
      check(has(req, "Range") && rep.size > 0, "206 answers a Range of a non-empty file");
      if (const auto if_range = req.header("If-Range"); if_range &&
                                                        !trimmed(*if_range).starts_with('"') &&
                                                        !trimmed(*if_range).starts_with("W/")) {
        // In long double, which holds every time_t of the input without overflow.
        const long double changed = static_cast<long double>(rep.last_modified) +
                                    static_cast<long double>(rep.modified_nanoseconds) / 1e9L;
        check(changed + 1 <= static_cast<long double>(rep.date),
              "an If-Range date holds only for a file changed a second before the answer");
      }
      break;
    case 304:
      check(has(req, "If-None-Match") || has(req, "If-Modified-Since"),
            "304 answers a conditional request");
      break;
    case 416:
      check(has(req, "Range") && rep.size > 0, "416 answers a Range of a non-empty file");
      break;
    default:
      vf::fuzz::broken("the status is 200, 206, 304 or 416");
  }
  return 0;
}
