#pragma once
// Which answer a download request gets under the conditional and range rules of RFC 9110.

#include <cstdint>
#include <ctime>
#include <string>

#include "http/message.hpp"

namespace vf {

// What the validators and the range rules are judged against.
struct representation {
  std::uint64_t size = 0;
  std::string etag;               // a strong entity tag, quotes included
  std::time_t last_modified = 0;  // the modification time in whole seconds, as Last-Modified
  long modified_nanoseconds = 0;  // the rest of the modification time, below the second
  std::time_t date = 0;           // the answer's Date: when the validators were taken
  // False when the modification time cannot be written as an HTTP date: the answer then has
  // no Last-Modified, and no date-based condition (If-Modified-Since, an If-Range date) holds.
  bool dated = true;
};

struct download_plan {
  int status = 200;          // 200 whole file, 206 one range, 304 not modified, 416 range refused
  std::uint64_t offset = 0;  // for 200 and 206: the bytes to send
  std::uint64_t length = 0;
};

// The answer for a GET (or HEAD) of `rep`, in this order:
// - If-None-Match (weak comparison, "*" matching any) that matches: 304. Only when that field
//   is absent, If-Modified-Since with a valid date not older than Last-Modified: 304.
// - An empty file, no Range, a Range in another unit than bytes, or an If-Range that does not
//   match (a strong entity tag equal to ours, or a date equal to Last-Modified of a file last
//   changed at least one second before the answer's Date, so that the date is a strong
//   validator): 200, whole.
// - One satisfiable range ("a-b", "a-", "-n"): 206 with those bytes.
// - A bytes range that cannot be parsed or satisfied, or more than one range: 416.
download_plan plan_download(const request& req, const representation& rep);

}  // namespace vf
