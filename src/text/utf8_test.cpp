#include "text/utf8.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <random>
#include <string_view>
#include <vector>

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

// The check that first_invalid_utf8 replaced, kept as a second reading: utf8proc's strict
// decoder, one character at a time.
std::size_t first_invalid_per_character(std::string_view text, std::size_t from) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = from;
  while (i < text.size()) {
    utf8proc_int32_t cp;
    const auto len =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (len < 0) return i;
    i += static_cast<std::size_t>(len);
  }
  return text.size();
}

// Compares both readings of `text` from every offset; gives the first that disagrees, or npos.
std::size_t first_disagreement(std::string_view text) {
  for (std::size_t from = 0; from <= text.size(); ++from)
    if (first_invalid_utf8(text, from) != first_invalid_per_character(text, from)) return from;
  return std::string_view::npos;
}

std::string hex(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// The bytes on which a sequence's judgement turns: each range's ends and its neighbours.
const std::vector<unsigned char> edge_bytes = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                               0xC0, 0xC1, 0xC2, 0xD0, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                               0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};

// Long runs of text such as a converter writes, so that whatever is put into them is met by the
// fast paths for ASCII and two-byte text, at every place inside and across their blocks.
const std::vector<std::string> backgrounds = {
    std::string(80, 'a'),
    "Припев: Благодать, спасла меня, я был потерян, но найден, был слеп, но вижу свет",
    "Verse 1 — «Благодать» x2 … 😀 Ж€ and more of the same, with some ASCII to close it",
};

TEST(FirstInvalidUtf8, AgreesWithPerCharacterDecodingOnEveryThreeByteSequenceAtBlockEdges) {
  // 29..33 straddle the first 32-byte block's end; 6..9 the first word's.
  for (const std::string& background : backgrounds) {
    for (std::size_t at : {0, 6, 7, 8, 9, 29, 30, 31, 32, 33}) {
      for (unsigned char a : edge_bytes)
        for (unsigned char b : edge_bytes)
          for (unsigned char c : edge_bytes) {
            std::string text = background;
            text.replace(at, 3, {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
            for (std::size_t from : {std::size_t{0}, at, at + 1}) {
              ASSERT_EQ(first_invalid_utf8(text, from), first_invalid_per_character(text, from))
                  << "from " << from << " in " << hex(text);
            }
          }
    }
  }
}

TEST(FirstInvalidUtf8, AgreesWithPerCharacterDecodingOnRandomText) {
  // Pieces that text is made of, and pieces of broken text.
  const std::vector<std::string> pieces = {
      "a",
      " ",
      "\n",
      "\r\n",
      "<&>\"'",
      "Ж",
      "ё",
      "й",
      "€",
      "…",
      "\xEF\xBF\xBF",
      "😀",
      "\U0010FFFF",
      "\xED\x9F\xBF",
      "\xEE\x80\x80",
      "\xC2\x80",
      "\xDF\xBF",
      "\x80",
      "\xBF",
      "\xC0\xAF",
      "\xC1\xBF",
      "\xE0\x9F\xBF",
      "\xED\xA0\x80",
      "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF5",
      "\xFF",
      "\xD0",
      "\xE2\x82",
      "\xF0\x9F\x98",
      "Благодать спасла меня ",
      "grace and more grace, ASCII only here ",
  };
  std::mt19937 random(33);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  // Mostly one kind of text, as real output is, with a broken piece now and then.
  std::uniform_int_distribution<int> percent(0, 99);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % 300;
    const std::size_t kinds[] = {0, 5, 6, 9, 11, pieces.size() - 2, pieces.size() - 1};
    const std::string& usual = pieces[kinds[random() % std::size(kinds)]];
    while (text.size() < length) text += percent(random) < 90 ? usual : pieces[pick(random)];
    const std::size_t bad = first_disagreement(text);
    ASSERT_EQ(bad, std::string_view::npos) << "from " << bad << " in " << hex(text);
  }
}

}  // namespace
}  // namespace vf
