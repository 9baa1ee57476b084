#include "converter/output_text.hpp"

#include <gtest/gtest.h>

namespace vf {
namespace {

const std::string fffd = "\uFFFD";

struct line_end_case {
  std::string raw;
  std::string cleaned;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const line_end_case& c, std::ostream* os) { *os << testing::PrintToString(c.raw); }

class NormalizeLineEnds : public testing::TestWithParam<line_end_case> {};

TEST_P(NormalizeLineEnds, TurnsCarriageReturnsIntoLineFeeds) {
  std::string text = GetParam().raw;
  normalize_line_ends(text);
  EXPECT_EQ(text, GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(Cases, NormalizeLineEnds,
                         testing::Values(line_end_case{"", ""}, line_end_case{"a\nb", "a\nb"},
                                         line_end_case{"a\r\nb\r\n", "a\nb\n"},
                                         line_end_case{"10%\r50%\r100%", "10%\n50%\n100%"},
                                         line_end_case{"\r\r\n", "\n\n"},
                                         line_end_case{"\n\r", "\n\n"},
                                         line_end_case{"\r\n\r\n", "\n\n"},
                                         line_end_case{"end\r", "end\n"}));

TEST(CleanOutputText, ReplacesBytesAndLineEndsTogether) {
  std::string text = "a\r\n\xff\r";
  EXPECT_TRUE(clean_output_text(text));
  EXPECT_EQ(text, "a\n" + fffd + "\n");

  std::string clean = "a\r\nb";
  EXPECT_FALSE(clean_output_text(clean));
  EXPECT_EQ(clean, "a\nb");
}

}  // namespace
}  // namespace vf
