#include "support/time_zone.hpp"

#include <stdlib.h>

#include <ctime>

#include "files/file_entry_text.hpp"

namespace vf::test {

in_time_zone::in_time_zone(const char* tz) {
  if (const char* old = ::getenv("TZ")) old_ = old;
  ::setenv("TZ", tz, 1);
  ::tzset();
  time_zone_changed();
}

in_time_zone::~in_time_zone() {
  if (old_)
    ::setenv("TZ", old_->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  time_zone_changed();
}

}  // namespace vf::test
