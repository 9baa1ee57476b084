#include "files/file_entry_text.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace vf {

std::string size_text(std::uint64_t bytes) {
  // Tenths of a unit, worked out in integers so that no binary fraction blurs a tie.
  const std::uint64_t scaled_rest = (bytes % 1024) * 10;
  std::uint64_t tenths = bytes / 1024 * 10 + scaled_rest / 1024;
  const std::uint64_t remainder = scaled_rest % 1024;
  if (remainder > 512 || (remainder == 512 && tenths % 2 == 1)) ++tenths;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

namespace {

// The broken-down local time of `seconds`. localtime_r takes a process-wide lock, on which the
// request threads that list files at the same time queue; so each thread keeps the UTC offset
// of the last hour it converted, and converts times inside that hour with plain arithmetic.
// An hour is reused only when its first and last second have the same offset, and a change of
// TZ starts afresh.
struct local_minute {
  long long year;
  unsigned month, day, hour, minute;
};

std::optional<local_minute> to_local(std::time_t seconds) {
  // Far enough from the ends of time_t that the hour's bounds below cannot overflow.
  constexpr std::time_t hour = 3600;
  if (seconds < std::numeric_limits<std::time_t>::min() + hour ||
      seconds > std::numeric_limits<std::time_t>::max() - hour)
    return std::nullopt;
  struct hour_offset {
    bool valid = false;
    std::time_t start = 0;
    long offset = 0;
    std::string tz;
  };
  thread_local hour_offset cached;

  const char* tz_env = std::getenv("TZ");
  const std::string_view tz = tz_env != nullptr ? tz_env : std::string_view("\0unset", 6);
  const std::time_t start = seconds - ((seconds % 3600) + 3600) % 3600;
  if (!cached.valid || cached.start != start || cached.tz != tz) {
    std::tm first{}, last{};
    const std::time_t end = start + 3599;
    if (localtime_r(&start, &first) == nullptr || localtime_r(&end, &last) == nullptr)
      return std::nullopt;
    cached.valid = first.tm_gmtoff == last.tm_gmtoff;
    if (!cached.valid) {
      // The offset changes inside this hour: ask the system for this one time.
      std::tm exact{};
      if (localtime_r(&seconds, &exact) == nullptr) return std::nullopt;
      return local_minute{exact.tm_year + 1900LL, unsigned(exact.tm_mon + 1),
                          unsigned(exact.tm_mday), unsigned(exact.tm_hour), unsigned(exact.tm_min)};
    }
    cached.start = start;
    cached.offset = first.tm_gmtoff;
    cached.tz = tz;
  }

  using namespace std::chrono;
  const sys_seconds local{std::chrono::seconds(static_cast<long long>(seconds) + cached.offset)};
  const sys_days day = floor<days>(local);
  // Beyond the years that the calendar type holds, its year would wrap round.
  if (day < sys_days{year::min() / January / 1} || day > sys_days{year::max() / December / 31})
    return std::nullopt;
  const year_month_day date{day};
  const hh_mm_ss time{local - day};
  return local_minute{int(date.year()), unsigned(date.month()), unsigned(date.day()),
                      unsigned(time.hours().count()), unsigned(time.minutes().count())};
}

}  // namespace

std::optional<std::string> mtime_text(std::time_t seconds) {
  const auto local = to_local(seconds);
  if (!local) return std::nullopt;
  const local_minute& t = *local;
  // "%Y-%m-%d %H:%M" written directly: the year in decimal with four digits at least (the year
  // 5 is "0005", the year -5 "-0005"), then two digits for each of the others.
  std::string text = t.year < 0 ? "-" : "";
  const std::string digits = std::to_string(t.year < 0 ? -t.year : t.year);
  if (digits.size() < 4) text.append(4 - digits.size(), '0');
  text += digits;
  text.reserve(text.size() + 12);
  const auto two = [&text](char before, unsigned v) {
    text += before;
    text += static_cast<char>('0' + v / 10 % 10);
    text += static_cast<char>('0' + v % 10);
  };
  two('-', t.month);
  two('-', t.day);
  two(' ', t.hour);
  two(':', t.minute);
  return text;
}

}  // namespace vf
