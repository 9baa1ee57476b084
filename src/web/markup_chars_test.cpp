#include "web/markup_chars.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vf {
namespace {

bool is_markup(unsigned char c) {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// Every byte value at every place of texts long enough to cross the blocks of 16 and 32 bytes,
// over plain text of one and of two bytes a character: only the five are found, each where it
// is, and the first of two.
TEST(NextMarkup, FindsExactlyTheFiveAtEveryPlaceOfABlock) {
  for (const std::string& background :
       {std::string(80, 'a'),
        std::string("Благодать спасла меня, я был потерян, но найден, слеп")}) {
    for (std::size_t length = 0; length <= 80 && length <= background.size(); ++length) {
      const std::string plain = background.substr(0, length);
      ASSERT_EQ(next_markup(plain.data(), plain.data() + length), plain.data() + length);
      for (std::size_t at = 0; at < length; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string text = plain;
          text[at] = static_cast<char>(b);
          const char* first = std::find_if(text.data(), text.data() + length, [](char c) {
            return is_markup(static_cast<unsigned char>(c));
          });
          ASSERT_EQ(next_markup(text.data(), text.data() + length), first)
              << "byte " << b << " at " << at << " of " << length;
        }
        // A second one after it does not hide the first.
        for (std::size_t later = at + 1; later < length; ++later) {
          std::string text = plain;
          text[at] = '"';
          text[later] = '&';
          ASSERT_EQ(next_markup(text.data(), text.data() + length), text.data() + at)
              << at << " then " << later << " of " << length;
        }
      }
    }
  }
}

// Each of the five at the start, in the middle and at the end of texts shorter and longer than a
// block, alone and in runs: the escaped text, its size as counted beforehand, and that a room of
// exactly that size is enough (nothing is written past it), for the byte buffer's and the
// string's appends alike.
TEST(EscapeMarkup, WritesEachReferenceInARoomOfExactlyTheCountedSize) {
  const std::string plain = "Благодать и мир вам, text ";
  const std::string tail(40, 'z');
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"", ""},
      {"&", "&amp;"},
      {"<>", "&lt;&gt;"},
      {"\"'", "&quot;&apos;"},
      {plain, plain},
      {"a & b < c > d \" e ' f", "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
      {plain + plain + "'", plain + plain + "&apos;"},
      {"'" + plain + plain, "&apos;" + plain + plain},
      {std::string(40, '"'), [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "&quot;";
         return s;
       }()},
      {tail + "&<>\"'" + tail, tail + "&amp;&lt;&gt;&quot;&apos;" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(escaped_size(c.text), c.escaped.size());
    std::string room(c.escaped.size() + 32, '#');
    ASSERT_EQ(escape_markup(c.text, room.data()), c.escaped.size());
    EXPECT_EQ(room.substr(0, c.escaped.size()), c.escaped);
    EXPECT_EQ(room.substr(c.escaped.size()), std::string(32, '#')) << "written past the room";
    std::string appended = "x";
    append_escaped(appended, c.text);
    EXPECT_EQ(appended, "x" + c.escaped);
    byte_buffer html("x");
    append_escaped(html, c.text);
    EXPECT_EQ(html.view(), "x" + c.escaped);
  }
}

}  // namespace
}  // namespace vf
