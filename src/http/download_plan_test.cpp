#include "http/download_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vf {
namespace {

// Changed at Sun, 06 Nov 1994 08:49:37 GMT, sent a day later.
const representation file{1000, "\"3e8-65-0\"", 784111777, 0, 784111777 + 86400};
const representation empty_file{0, "\"0-65-0\"", 784111777, 0, 784111777 + 86400};

constexpr const char* same_date = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* earlier_date = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* later_date = "Mon, 07 Nov 1994 08:49:37 GMT";

struct plan_case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

download_plan plan_for(const plan_case& c, const representation& rep) {
  request req;
  req.method = "GET";
  for (const auto& [n, v] : c.headers) req.headers.push_back({n, v});
  return plan_download(req, rep);
}

TEST(PlanDownload, FollowsTheConditionalAndRangeRules) {
  const plan_case cases[] = {
      {"plain request", {}, 200, 0, 1000},

      // If-None-Match: weak comparison; "*" matches what exists.
      {"INM same tag", {{"If-None-Match", "\"3e8-65-0\""}}, 304},
      {"INM weak form of the tag", {{"If-None-Match", "W/\"3e8-65-0\""}}, 304},
      {"INM in a list", {{"If-None-Match", "\"x\", \"3e8-65-0\""}}, 304},
      {"INM split over fields",
       {{"If-None-Match", "\"x\""}, {"if-none-match", "\"3e8-65-0\""}},
       304},
      {"INM star", {{"If-None-Match", "*"}}, 304},
      {"INM other tag", {{"If-None-Match", "\"3e8-65-1\""}}, 200, 0, 1000},
      {"INM unquoted", {{"If-None-Match", "3e8-65-0"}}, 200, 0, 1000},
      {"INM other tag overrides IMS",
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", later_date}},
       200,
       0,
       1000},

      // If-Modified-Since.
      {"IMS same date", {{"If-Modified-Since", same_date}}, 304},
      {"IMS later date", {{"If-Modified-Since", later_date}}, 304},
      {"IMS earlier date", {{"If-Modified-Since", earlier_date}}, 200, 0, 1000},
      {"IMS asctime form", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304},
      {"IMS not a date", {{"If-Modified-Since", "yesterday"}}, 200, 0, 1000},

      // A 304 comes before any range.
      {"INM with a range", {{"If-None-Match", "*"}, {"Range", "bytes=0-9"}}, 304},

      // One satisfiable range.
      {"first bytes", {{"Range", "bytes=0-9"}}, 206, 0, 10},
      {"last byte only", {{"Range", "bytes=999-999"}}, 206, 999, 1},
      {"open end", {{"Range", "bytes=990-"}}, 206, 990, 10},
      {"from the start", {{"Range", "bytes=0-"}}, 206, 0, 1000},
      {"end beyond the file", {{"Range", "bytes=900-5000"}}, 206, 900, 100},
      {"suffix", {{"Range", "bytes=-10"}}, 206, 990, 10},
      {"suffix longer than the file", {{"Range", "bytes=-5000"}}, 206, 0, 1000},
      {"unit in capitals", {{"Range", "Bytes=0-9"}}, 206, 0, 10},
      {"empty list elements", {{"Range", "bytes=,0-9 ,"}}, 206, 0, 10},
      {"huge end", {{"Range", "bytes=5-99999999999999999999999"}}, 206, 5, 995},

      // Unsatisfiable, unparseable or several ranges.
      {"start at the size", {{"Range", "bytes=1000-"}}, 416},
      {"start beyond", {{"Range", "bytes=5000-6000"}}, 416},
      {"huge start", {{"Range", "bytes=99999999999999999999999-"}}, 416},
      {"empty suffix", {{"Range", "bytes=-0"}}, 416},
      {"end before start", {{"Range", "bytes=10-5"}}, 416},
      {"no range", {{"Range", "bytes="}}, 416},
      {"only a dash", {{"Range", "bytes=-"}}, 416},
      {"letters", {{"Range", "bytes=a-b"}}, 416},
      {"sign", {{"Range", "bytes=+1-2"}}, 416},
      {"no equals sign", {{"Range", "bytes 0-9"}}, 416},
      {"space before equals", {{"Range", "bytes =0-9"}}, 416},
      {"two ranges", {{"Range", "bytes=0-9,20-29"}}, 416},
      {"two ranges, one unsatisfiable", {{"Range", "bytes=0-9,5000-"}}, 416},
      {"two Range fields", {{"Range", "bytes=0-9"}, {"Range", "bytes=20-29"}}, 416},

      // Another unit is ignored.
      {"other unit", {{"Range", "items=0-9"}}, 200, 0, 1000},

      // If-Range: a strong tag or the exact date lets the range through; anything else sends
      // the whole file, even for a range that would be refused.
      {"If-Range same tag", {{"Range", "bytes=0-9"}, {"If-Range", "\"3e8-65-0\""}}, 206, 0, 10},
      {"If-Range same date", {{"Range", "bytes=0-9"}, {"If-Range", same_date}}, 206, 0, 10},
      {"If-Range other tag", {{"Range", "bytes=0-9"}, {"If-Range", "\"3e8-65-1\""}}, 200, 0, 1000},
      {"If-Range weak tag", {{"Range", "bytes=0-9"}, {"If-Range", "W/\"3e8-65-0\""}}, 200, 0, 1000},
      {"If-Range later date", {{"Range", "bytes=0-9"}, {"If-Range", later_date}}, 200, 0, 1000},
      {"If-Range garbage", {{"Range", "bytes=0-9"}, {"If-Range", "soon"}}, 200, 0, 1000},
      {"If-Range other tag, bad range",
       {{"Range", "bytes=5000-"}, {"If-Range", "\"x\""}},
       200,
       0,
       1000},
      {"If-Range same tag, bad range",
       {{"Range", "bytes=5000-"}, {"If-Range", "\"3e8-65-0\""}},
       416},
      {"If-Range without Range", {{"If-Range", "\"x\""}}, 200, 0, 1000},
  };
  for (const auto& c : cases) {
    const download_plan p = plan_for(c, file);
    EXPECT_EQ(p.status, c.status) << c.what;
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(p.offset, c.offset) << c.what;
      EXPECT_EQ(p.length, c.length) << c.what;
    }
  }
}

TEST(PlanDownload, AnIfRangeDateHoldsOnlyForAFileChangedASecondBeforeTheAnswer) {
  const struct {
    const char* what;
    long nanoseconds;
    std::time_t date;
    int status;
  } cases[] = {
      {"a day before", 0, 784111777 + 86400, 206},
      {"exactly one second before", 0, 784111777 + 1, 206},
      {"less than a second before the next second", 500'000'000, 784111777 + 1, 200},
      {"just over one second before", 1, 784111777 + 2, 206},
      {"in the same second as the answer", 0, 784111777, 200},
      {"after the answer's Date", 0, 784111777 - 1, 200},
  };
  for (const auto& c : cases) {
    const representation rep{1000, "\"3e8-65-0\"", 784111777, c.nanoseconds, c.date};
    const download_plan p =
        plan_for({c.what, {{"Range", "bytes=0-9"}, {"If-Range", same_date}}, c.status}, rep);
    EXPECT_EQ(p.status, c.status) << c.what;
    // A strong tag is no date: it holds whenever it is ours.
    EXPECT_EQ(
        plan_for({c.what, {{"Range", "bytes=0-9"}, {"If-Range", "\"3e8-65-0\""}}, 206}, rep).status,
        206)
        << c.what;
  }
}

TEST(PlanDownload, SendsAnEmptyFileWholeWhateverTheRange) {
  for (const char* range :
       {"bytes=0-0", "bytes=0-", "bytes=-1", "bytes=5-9", "bytes=x", "bytes=0-1,3-4"}) {
    const download_plan p = plan_for({"empty", {{"Range", range}}, 200}, empty_file);
    EXPECT_EQ(p.status, 200) << range;
    EXPECT_EQ(p.length, 0u) << range;
  }
  // Its validators still hold.
  EXPECT_EQ(plan_for({"empty", {{"If-None-Match", "\"0-65-0\""}}, 304}, empty_file).status, 304);
}

}  // namespace
}  // namespace vf
