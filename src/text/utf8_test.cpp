#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vf {
namespace {

const std::string fffd = "\uFFFD";

struct utf8_case {
  const char* name;
  std::string raw;
  std::string cleaned;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const utf8_case& c, std::ostream* os) { *os << c.name; }

class ReplaceInvalidUtf8 : public testing::TestWithParam<utf8_case> {};

TEST_P(ReplaceInvalidUtf8, ReplacesEachMaximalSubpart) {
  const auto& c = GetParam();
  std::string text = c.raw;
  const bool replaced = replace_invalid_utf8(text);
  EXPECT_EQ(text, c.cleaned);
  EXPECT_EQ(replaced, c.raw != c.cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceInvalidUtf8,
    testing::Values(
        utf8_case{"empty", "", ""},
        utf8_case{"valid_mixed", "a Ж € 😀 \uFFFE \U0010FFFF", "a Ж € 😀 \uFFFE \U0010FFFF"},
        utf8_case{"stray_byte", "ok \xff!", "ok " + fffd + "!"},
        utf8_case{"lone_continuation", "\x80\xbf", fffd + fffd},
        utf8_case{"overlong_two_byte", "\xc0\xaf", fffd + fffd},
        utf8_case{"overlong_three_byte", "\xe0\x80\xaf", fffd + fffd + fffd},
        utf8_case{"overlong_four_byte", "\xf0\x8f\xbf\xbf", fffd + fffd + fffd + fffd},
        utf8_case{"surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        utf8_case{"past_10ffff", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        utf8_case{"lead_past_f4", "\xf5\x80", fffd + fffd},
        utf8_case{"truncated_at_end", "x\xf0\x9f\x98", "x" + fffd},
        utf8_case{"truncated_before_ascii",
                  "\xe2\x82"
                  "A",
                  fffd + "A"},
        utf8_case{"truncated_before_valid",
                  "\xd0"
                  "Ж",
                  fffd + "Ж"},
        // The example of maximal subparts in the Unicode standard (section 3.9).
        utf8_case{"unicode_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"}),
    [](const auto& info) { return std::string(info.param.name); });

// ASCII is checked many bytes at a time: one stray byte anywhere in a long run of it, at every
// place in the run's blocks, is found and replaced there.
TEST(IsValidUtf8, FindsOneStrayByteAnywhereInALongAsciiRun) {
  for (std::size_t at = 0; at < 100; ++at) {
    for (const char* stray : {"\xff", "\x80", "\xd0"}) {
      std::string text(100, 'a');
      text[at] = stray[0];
      EXPECT_FALSE(is_valid_utf8(text)) << "stray byte at " << at;
      std::string mended = text;
      EXPECT_TRUE(replace_invalid_utf8(mended));
      EXPECT_EQ(mended, std::string(at, 'a') + fffd + std::string(99 - at, 'a')) << at;
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(100, 'a') + "Ж" + std::string(40, 'b')));
}

TEST(ShownUtf8, ReplacesACopyAndLeavesTheBytesAlone) {
  const std::string raw = "song \xff.pro";
  EXPECT_EQ(shown_utf8(raw), "song \uFFFD.pro");
  EXPECT_EQ(raw, "song \xff.pro");
  EXPECT_EQ(shown_utf8("Песня.pro"), "Песня.pro");
}

}  // namespace
}  // namespace vf
