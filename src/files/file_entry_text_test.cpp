#include "files/file_entry_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/time_zone.hpp"

namespace vf {
namespace {

TEST(SizeText, IsTheExactQuotientRoundedToOneDecimalWithTiesToEven) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0"},
      {51, "0.0"},
      {52, "0.1"},
      {256, "0.2"},  // 0.25: tie, down to 2
      {768, "0.8"},
      {1280, "1.2"},
      {1536, "1.5"},
      {1000, "1.0"},  // 0.75, 1.25: ties
      {1792, "1.8"},
      {2304, "2.2"},
      {1023, "1.0"},
      {1024, "1.0"},  // 1.75 up, 2.25 down
      {10188, "9.9"},
      {10189, "10.0"},
      {1u << 20, "1024.0"},
      {(1ull << 40) + 256, "1073741824.2"},  // ties far beyond a double's tenths
      {(1ull << 40) + 768, "1073741824.8"},
      {0xffffffffffffffffull, "18014398509481984.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes << " bytes";
}

TEST(MtimeText, IsLocalTimeTruncatedToTheMinute) {
  // 2024-03-05 06:07:59 UTC.
  const std::time_t t = 1709618879;
  {
    test::in_time_zone utc("UTC0");
    EXPECT_EQ(mtime_text(t), "2024-03-05 06:07");
  }
  {
    test::in_time_zone three_east("XXX-3");  // POSIX sign: three hours east of UTC
    EXPECT_EQ(mtime_text(t), "2024-03-05 09:07");
  }
  {
    test::in_time_zone ten_west("YYY10");  // the local date is the day before
    EXPECT_EQ(mtime_text(t), "2024-03-04 20:07");
  }
}

// Each thread keeps the offset of the hour it converted last; a change of the zone made on
// another thread still reaches it, within that same hour.
TEST(MtimeText, AThreadSeesAZoneChangedOnAnotherInsideAnHourItConverted) {
  const std::time_t t = 1709618879;  // 2024-03-05 06:07:59 UTC
  std::optional<test::in_time_zone> zone;
  zone.emplace("UTC0");
  std::promise<void> changed;
  std::promise<std::optional<std::string>> before, after;
  std::thread worker([&, changed_now = changed.get_future()]() mutable {
    before.set_value(mtime_text(t));
    changed_now.wait();
    after.set_value(mtime_text(t + 1));
  });
  EXPECT_EQ(before.get_future().get(), "2024-03-05 06:07");
  zone.reset();
  zone.emplace("XXX-3");
  changed.set_value();
  EXPECT_EQ(after.get_future().get(), "2024-03-05 09:08");
  worker.join();
}

TEST(MtimeText, TheYearHasFourDigitsAtLeastWhateverItIs) {
  test::in_time_zone utc("UTC0");
  const struct {
    std::time_t t;
    const char* text;
  } cases[] = {
      {-61995772260, "0005-06-07 08:09"},
      {-59042995200, "0099-01-01 00:00"},
      {-30610224000, "1000-01-01 00:00"},
      {-30610224001, "0999-12-31 23:59"},
      {-62167219200, "0000-01-01 00:00"},
      {-62482752000, "-0010-01-01 00:00"},
      {253402300800, "10000-01-01 00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(mtime_text(c.t), c.text) << c.t;
}

// What the system's own conversion gives, for comparison.
std::string system_mtime_text(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
}

TEST(MtimeText, ATimeOutsideTheCalendarHasNoText) {
  for (std::time_t t :
       {std::time_t{100000000000000000}, std::time_t{-100000000000000000},
        std::numeric_limits<std::time_t>::max(), std::numeric_limits<std::time_t>::min(),
        std::time_t{2208988800000}}) {  // about the year 71970
    EXPECT_EQ(mtime_text(t), std::nullopt) << t;
  }
  EXPECT_TRUE(mtime_text(0));
}

TEST(MtimeText, AgreesWithTheSystemAcrossOffsetChanges) {
  // Every 59 seconds for three hours around each change, in zones with whole-hour, half-hour
  // and quarter-hour offsets and with changes at odd local times.
  const struct {
    const char* tz;
    std::time_t change;  // an instant at which the zone's offset changes (or any instant)
  } zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774746000},      // 2026-03-29 01:00 UTC, clocks forward
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792890000},      // 2026-10-25 01:00 UTC, clocks back
      {"ACST-9:30ACDT,M10.1.0,M4.1.0/3", 1775320200},  // Adelaide, 2026-04-05 03:00 local
      {"NPT-5:45", 1774746000},
      {"XXX3:15YYY,M3.2.0/0:30,M11.1.0/1:45", 1772941500},  // 03:45 UTC, inside an hour
      {"UTC0", 0},
      // Before 1970 an hour starts below a negative time. The system applies a rule string's
      // changes from 1970 on only, so these come from the zone database.
      {"America/New_York", -21488400},  // 1969-04-27 07:00 UTC, clocks forward
      {"America/New_York", -5767200},   // 1969-10-26 06:00 UTC, clocks back
  };
  for (const auto& z : zones) {
    test::in_time_zone zone(z.tz);
    std::tm before{}, after{};
    const std::time_t just_before = z.change - 1;
    localtime_r(&just_before, &before);
    localtime_r(&z.change, &after);
    if (z.change != 0 && std::string_view(z.tz) != "NPT-5:45") {
      ASSERT_NE(before.tm_gmtoff, after.tm_gmtoff) << z.tz << ": no change at " << z.change;
    }
    for (std::time_t t = z.change - 3 * 3600; t <= z.change + 3 * 3600; t += 59)
      ASSERT_EQ(mtime_text(t), system_mtime_text(t)) << z.tz << " at " << t;
  }
}

}  // namespace
}  // namespace vf
