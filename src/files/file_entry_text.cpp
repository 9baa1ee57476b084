#include "files/file_entry_text.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>

namespace vf {

std::string size_text(std::uint64_t bytes) {
  // Tenths of a unit, worked out in integers so that no binary fraction blurs a tie.
  const std::uint64_t scaled_rest = (bytes % 1024) * 10;
  std::uint64_t tenths = bytes / 1024 * 10 + scaled_rest / 1024;
  const std::uint64_t remainder = scaled_rest % 1024;
  if (remainder > 512 || (remainder == 512 && tenths % 2 == 1)) ++tenths;
  char text[24];
  char* at = std::to_chars(text, text + sizeof text - 2, tenths / 10).ptr;  // then ".N"
  *at++ = '.';
  *at++ = static_cast<char>('0' + tenths % 10);
  return std::string(text, at);
}

namespace {

// Raised by time_zone_changed: an hour a thread converted before it is not reused.
std::atomic<std::uint64_t> zone_generation{0};

// The broken-down local time of `seconds`. localtime_r takes a process-wide lock, on which the
// request threads that list files at the same time queue; so each thread keeps the UTC offset
// of the last hour it converted, and converts times inside that hour with plain arithmetic.
// An hour is reused only when its first and last second have the same offset, and never after
// a change of the zone.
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
    std::uint64_t generation = 0;
  };
  thread_local hour_offset cached;

  const std::uint64_t generation = zone_generation.load(std::memory_order_acquire);
  const std::time_t start = seconds - ((seconds % 3600) + 3600) % 3600;
  if (!cached.valid || cached.start != start || cached.generation != generation) {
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
    cached.generation = generation;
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
  char text[40];
  char* at = text;
  if (t.year < 0) *at++ = '-';
  char digits[24];
  const auto year = static_cast<unsigned long long>(t.year < 0 ? -t.year : t.year);
  const char* const digits_end = std::to_chars(digits, digits + sizeof digits, year).ptr;
  for (auto n = digits_end - digits; n < 4; ++n) *at++ = '0';
  at = std::copy(static_cast<const char*>(digits), digits_end, at);
  const auto two = [&at](char before, unsigned v) {
    *at++ = before;
    *at++ = static_cast<char>('0' + v / 10 % 10);
    *at++ = static_cast<char>('0' + v % 10);
  };
  two('-', t.month);
  two('-', t.day);
  two(' ', t.hour);
  two(':', t.minute);
  return std::string(text, at);
}

void time_zone_changed() { zone_generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace vf
