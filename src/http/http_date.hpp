#pragma once
// HTTP dates (RFC 9110): written as IMF-fixdate, read in all three forms a client may send.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vf {

// "Sun, 06 Nov 1994 08:49:37 GMT". Only for a `t` that http_date_writable accepts.
std::string format_http_date(std::time_t t);

// Whether `t` has an IMF-fixdate: a time in the years 0 to 9999.
bool http_date_writable(std::time_t t);

// IMF-fixdate, the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") or asctime's
// ("Sun Nov  6 08:49:37 1994"); nothing for anything else. The weekday is not checked.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace vf
