#include "text/trim.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>

namespace vf {
namespace {

std::string utf8(char32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  return std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

// The 29 code points of Unicode White_Space, listed here by number.
std::vector<char32_t> white_space() {
  std::vector<char32_t> cps;
  for (char32_t c = 0x09; c <= 0x0D; ++c) cps.push_back(c);
  for (char32_t c = 0x1C; c <= 0x1F; ++c) cps.push_back(c);
  cps.insert(cps.end(), {0x20, 0x85, 0xA0, 0x1680});
  for (char32_t c = 0x2000; c <= 0x200A; ++c) cps.push_back(c);
  cps.insert(cps.end(), {0x2028, 0x2029, 0x202F, 0x205F, 0x3000});
  return cps;
}

TEST(Trim, RemovesEveryWhiteSpaceCodePointAtBothEndsAndKeepsItInside) {
  const auto cps = white_space();
  ASSERT_EQ(cps.size(), 29u);
  for (char32_t cp : cps) {
    const std::string ws = utf8(cp);
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
    EXPECT_EQ(trim_white_space(ws), "");
    EXPECT_EQ(trim_white_space(ws + ws + "a" + ws + "b" + ws), "a" + ws + "b");
  }
}

TEST(Trim, AllKindsMixedAtTheEnds) {
  std::string all;
  for (char32_t cp : white_space()) all += utf8(cp);
  EXPECT_EQ(trim_white_space(all + "Благодать" + all), "Благодать");
}

TEST(Trim, LeavesCharactersThatAreNotWhiteSpace) {
  // Zero-width space, byte order mark, word joiner, the Mongolian vowel separator (white
  // space in old Unicode versions), and a stray byte that is not UTF-8.
  for (std::string s : {utf8(0x200B), utf8(0xFEFF), utf8(0x2060), utf8(0x180E), std::string("\xA0"),
                        std::string("\xC2"), std::string("x")}) {
    EXPECT_EQ(trim_white_space(" " + s + " "), s);
  }
}

// HTTP's optional white space is spaces and tabs: line ends and other white space stay.
TEST(TrimSpacesAndTabs, TakesOnlySpacesAndTabs) {
  EXPECT_EQ(trim_spaces_and_tabs(" \t bytes=0-1\t "), "bytes=0-1");
  EXPECT_EQ(trim_spaces_and_tabs("\r\n x \v"), "\r\n x \v");
  EXPECT_EQ(trim_spaces_and_tabs("\u00a0x\u00a0"), "\u00a0x\u00a0");
  EXPECT_EQ(trim_spaces_and_tabs(" \t "), "");
}

}  // namespace
}  // namespace vf
