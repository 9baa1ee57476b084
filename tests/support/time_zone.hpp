#pragma once
// Runs a test in a fixed time zone (TZ) while it lives, and restores the process's own after;
// each change is told to the listing's times (vf::time_zone_changed).

#include <optional>
#include <string>

namespace vf::test {

class in_time_zone {
 public:
  // `tz` in the form TZ takes, e.g. "UTC0" or "XXX-3" (POSIX sign: three hours east of UTC).
  explicit in_time_zone(const char* tz);
  ~in_time_zone();
  in_time_zone(const in_time_zone&) = delete;
  in_time_zone& operator=(const in_time_zone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vf::test
