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

}  // namespace
}  // namespace vf
