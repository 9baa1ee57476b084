#include "support/time_zone.hpp"

#include <stdlib.h>

#include <ctime>

namespace vf::test {

in_time_zone::in_time_zone(const char* tz) {
  if (const char* old = ::getenv("TZ")) old_ = old;
  ::setenv("TZ", tz, 1);
  ::tzset();
}

in_time_zone::~in_time_zone() {
  if (old_)
    ::setenv("TZ", old_->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace vf::test
