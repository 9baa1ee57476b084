#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace vf {
namespace {

// Sun, 06 Nov 1994 08:49:37 GMT, RFC 9110's example.
constexpr std::time_t example = 784111777;

TEST(HttpDate, WritesImfFixdate) {
  EXPECT_EQ(format_http_date(example), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(format_http_date(1709618879), "Tue, 05 Mar 2024 06:07:59 GMT");
}

TEST(HttpDate, OnlyTheYearsZeroTo9999CanBeWritten) {
  EXPECT_TRUE(http_date_writable(0));
  EXPECT_TRUE(http_date_writable(253402300799));   // 9999-12-31 23:59:59
  EXPECT_FALSE(http_date_writable(253402300800));  // 10000-01-01
  EXPECT_TRUE(http_date_writable(-62167219200));   // 0000-01-01
  EXPECT_FALSE(http_date_writable(-62167219201));
  EXPECT_FALSE(http_date_writable(100000000000000000));
}

TEST(HttpDate, ReadsTheThreeFormsAndNothingElse) {
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), example);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), example);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), example);
  EXPECT_EQ(parse_http_date(format_http_date(1709618879)), 1709618879);

  for (const char* bad :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT extra", "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT", "1994-11-06"})
    EXPECT_FALSE(parse_http_date(bad)) << bad;
}

}  // namespace
}  // namespace vf
