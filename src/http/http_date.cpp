#include "http/http_date.hpp"

#include <array>
#include <cstdio>

namespace vf {

namespace {

constexpr std::array<std::string_view, 7> day_names = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> long_day_names = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Reads a fixed-format text piece by piece; any mismatch leaves it failed.
class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && s_.empty(); }

  void literal(std::string_view lit) {
    if (ok_ && s_.starts_with(lit))
      s_.remove_prefix(lit.size());
    else
      ok_ = false;
  }
  // Exactly `width` digits (a leading space stands for a zero when `space_pad`).
  int digits(std::size_t width, bool space_pad = false) {
    if (!ok_ || s_.size() < width) return fail();
    int v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = s_[i];
      if (space_pad && i == 0 && c == ' ') c = '0';
      if (c < '0' || c > '9') return fail();
      v = v * 10 + (c - '0');
    }
    s_.remove_prefix(width);
    return v;
  }
  // One name out of `names`; gives its index.
  template <std::size_t N>
  int one_of(const std::array<std::string_view, N>& names) {
    if (ok_) {
      for (std::size_t i = 0; i < N; ++i) {
        if (s_.starts_with(names[i])) {
          s_.remove_prefix(names[i].size());
          return static_cast<int>(i);
        }
      }
    }
    return fail();
  }

 private:
  int fail() {
    ok_ = false;
    return 0;
  }
  std::string_view s_;
  bool ok_ = true;
};

// "HH:MM:SS" into tm.
void read_time(reader& r, std::tm& tm) {
  tm.tm_hour = r.digits(2);
  r.literal(":");
  tm.tm_min = r.digits(2);
  r.literal(":");
  tm.tm_sec = r.digits(2);
}

std::optional<std::time_t> to_time(const reader& r, std::tm tm) {
  if (!r.done() || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  return ::timegm(&tm);
}

std::optional<std::time_t> imf_fixdate(std::string_view s) {
  reader r(s);
  std::tm tm{};
  r.one_of(day_names);
  r.literal(", ");
  tm.tm_mday = r.digits(2);
  r.literal(" ");
  tm.tm_mon = r.one_of(month_names);
  r.literal(" ");
  tm.tm_year = r.digits(4) - 1900;
  r.literal(" ");
  read_time(r, tm);
  r.literal(" GMT");
  return to_time(r, tm);
}

std::optional<std::time_t> rfc850_date(std::string_view s) {
  reader r(s);
  std::tm tm{};
  r.one_of(long_day_names);
  r.literal(", ");
  tm.tm_mday = r.digits(2);
  r.literal("-");
  tm.tm_mon = r.one_of(month_names);
  r.literal("-");
  const int yy = r.digits(2);
  // A two-digit year more than 50 years ahead is taken to lie in the past.
  std::time_t now = std::time(nullptr);
  std::tm now_tm{};
  ::gmtime_r(&now, &now_tm);
  int year = (now_tm.tm_year + 1900) / 100 * 100 + yy;
  if (year > now_tm.tm_year + 1900 + 50) year -= 100;
  tm.tm_year = year - 1900;
  r.literal(" ");
  read_time(r, tm);
  r.literal(" GMT");
  return to_time(r, tm);
}

std::optional<std::time_t> asctime_date(std::string_view s) {
  reader r(s);
  std::tm tm{};
  r.one_of(day_names);
  r.literal(" ");
  tm.tm_mon = r.one_of(month_names);
  r.literal(" ");
  tm.tm_mday = r.digits(2, true);
  r.literal(" ");
  read_time(r, tm);
  r.literal(" ");
  tm.tm_year = r.digits(4) - 1900;
  return to_time(r, tm);
}

}  // namespace

std::string format_http_date(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT",
                day_names[static_cast<std::size_t>(tm.tm_wday)].data(), tm.tm_mday,
                month_names[static_cast<std::size_t>(tm.tm_mon)].data(), tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool http_date_writable(std::time_t t) {
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return false;
  const long long year = tm.tm_year + 1900LL;
  return year >= 0 && year <= 9999;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  if (auto t = imf_fixdate(text)) return t;
  if (auto t = rfc850_date(text)) return t;
  return asctime_date(text);
}

}  // namespace vf
