#include "converter/log_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/output_text.hpp"
#include "web/markup_chars.hpp"

namespace vf {
namespace {

// The stream cleaned and escaped at once: what the log must hold however the bytes arrive.
std::string whole(std::string raw) {
  clean_output_text(raw);
  byte_buffer html;
  append_escaped(html, raw);
  return std::string(html.view());
}

struct streamed {
  std::string html;
  bool replaced;
};

// Gives `bytes` to `s` as one read, with the room before them that take() asks for.
void take_read(log_stream& s, std::string_view bytes) {
  std::string read(log_stream::room_before, '\0');
  read += bytes;
  s.take(read.data() + log_stream::room_before, bytes.size());
}

// The stream given to a log_stream in `pieces`, one read each, and ended.
streamed through(const std::vector<std::string>& pieces) {
  byte_buffer html;
  log_stream s(html);
  for (const std::string& p : pieces) take_read(s, p);
  EXPECT_EQ(s.finish(false), 0u);
  return {std::string(html.view()), s.replaced()};
}

struct stream_case {
  const char* name;
  std::string raw;
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

class LogStreamCut : public testing::TestWithParam<stream_case> {};

// Every place the stream can be cut in two, and a byte at a time: a character, a CR LF, a
// reference's character or an invalid sequence split between reads comes out as it would whole.
TEST_P(LogStreamCut, GivesTheWholeStreamsMarkupWhereverTheReadsEnd) {
  const std::string& raw = GetParam().raw;
  const std::string expected = whole(raw);
  std::string copy = raw;
  const bool invalid = clean_output_text(copy);
  for (std::size_t at = 0; at <= raw.size(); ++at) {
    const streamed got = through({raw.substr(0, at), raw.substr(at)});
    EXPECT_EQ(got.html, expected) << "cut after byte " << at;
    EXPECT_EQ(got.replaced, invalid) << "cut after byte " << at;
  }
  std::vector<std::string> bytes;
  for (char c : raw) bytes.emplace_back(1, c);
  EXPECT_EQ(through(bytes).html, expected) << "a byte at a time";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogStreamCut,
    testing::Values(stream_case{"cyrillic", "Привет, мир — «ёлка»\n"},
                    stream_case{"four_byte", "a😀b\xF0\x9F\x98\x80"},
                    stream_case{"crlf_and_lone_cr", "a\r\nb\r\r\nc\r"},
                    stream_case{"markup", "<Am> & \"x\" 'y' &amp;"},
                    stream_case{"invalid",
                                "\xFF\xC0\xAF Ж\xED\xA0\x80\xE0\xA0 \x80\x80\x80\x80\x80"},
                    stream_case{"cut_at_the_end", "слово\xD0"},
                    stream_case{"cut_emoji_at_the_end", "x\xF0\x9F\x98"},
                    stream_case{"cr_then_invalid_then_lf", "a\r\xFF\nb"}),
    [](const testing::TestParamInfo<stream_case>& i) { return std::string(i.param.name); });

// Reads of many hundred kilobytes, as a converter writing much gives them: no byte is lost or
// doubled where they meet.
TEST(LogStream, KeepsEveryByteOfLongReads) {
  std::string raw;
  for (int i = 0; raw.size() < 3 * 1024 * 1024; ++i)
    raw += "Строка " + std::to_string(i) + ": <Am> & \"Свят\"\r\n";
  raw += "\xD0";  // a character the end cuts short: invalid
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < raw.size(); at += 700 * 1024 + 1)
    pieces.push_back(raw.substr(at, 700 * 1024 + 1));
  const streamed got = through(pieces);
  EXPECT_TRUE(got.html == whole(raw)) << "the long stream's markup differs from the whole one's";
  EXPECT_TRUE(got.replaced);
}

// A stream kept only up to a bound ends where the bound cut it: a character cut short there is
// dropped and counted, not replaced.
TEST(LogStream, DropsACharacterTheBoundCutShort) {
  byte_buffer html;
  log_stream s(html);
  take_read(s, "ок <\xD0\x9F\xF0\x9F");
  EXPECT_EQ(s.finish(true), 2u);
  EXPECT_FALSE(s.replaced());
  EXPECT_EQ(html.view(), "ок &lt;П");
}

}  // namespace
}  // namespace vf
