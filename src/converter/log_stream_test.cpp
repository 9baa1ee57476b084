#include "converter/log_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/output_text.hpp"
#include "support/html_text.hpp"
#include "text/utf8.hpp"
#include "web/markup_chars.hpp"

namespace vf {
namespace {

// Room that no stream here comes near.
constexpr std::size_t unbounded = std::size_t{1} << 40;
log_pool pool(unbounded);  // shared by the tests here, which give back what they take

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
// The markup is given without its blocks.
streamed through(const std::vector<std::string>& pieces) {
  byte_buffer html;
  log_room room(unbounded, pool);
  log_stream s(html, room);
  for (const std::string& p : pieces) take_read(s, p);
  EXPECT_EQ(s.finish(false), 0u);
  EXPECT_EQ(s.left_out(), 0u);
  return {test::without_log_blocks(html.view()), s.replaced()};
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
                    stream_case{"cr_then_invalid_then_lf", "a\r\xFF\nb"},
                    stream_case{"crlf_then_blank_line", "a\r\n\nb"}),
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
  log_room room(unbounded, pool);
  log_stream s(html, room);
  take_read(s, "ок <\xD0\x9F\xF0\x9F");
  EXPECT_EQ(s.finish(true), 2u);
  EXPECT_FALSE(s.replaced());
  EXPECT_EQ(html.view(), "ок &lt;П");
}

// The blocks of `html`: the markup between the breaks, which are all at the top level.
std::vector<std::string> blocks_of(std::string_view html) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0;;) {
    const std::size_t next = html.find(log_block_break, at);
    blocks.emplace_back(html.substr(at, next - at));
    if (next == std::string_view::npos) return blocks;
    at = next + log_block_break.size();
  }
}

// A long log comes in blocks of tens of kilobytes: each ends at a line's end past the block's
// size, or, in a line longer than the longest block, at a character's start; a block holds only
// text. Whatever the reads, the blocks are the same.
TEST(LogStream, CutsTheMarkupIntoBlocksAtLineEnds) {
  std::string raw;
  for (int i = 0; raw.size() < 300 * 1024; ++i) raw += "Строка " + std::to_string(i) + " <&>\n";
  const std::string lines = raw;
  for (int i = 0; i < 100000; ++i) raw += "ж";  // one line of 200 000 bytes
  raw += "\nконец";
  for (const std::size_t read : {std::size_t{1000}, std::size_t{777777}}) {
    SCOPED_TRACE("reads of " + std::to_string(read));
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < raw.size(); at += read) pieces.push_back(raw.substr(at, read));
    byte_buffer html;
    log_room room(unbounded, pool);
    log_stream s(html, room);
    for (const std::string& p : pieces) take_read(s, p);
    s.finish(false);
    const std::vector<std::string> blocks = blocks_of(html.view());
    ASSERT_GT(blocks.size(), 8u);
    std::size_t text = 0;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
      const std::string b = test::html_unescape(blocks[i]);
      EXPECT_EQ(blocks[i].find('<'), std::string::npos) << "block " << i << " holds a tag";
      EXPECT_TRUE(is_valid_utf8(blocks[i])) << "block " << i << " cuts a character";
      EXPECT_LE(b.size(), log_block_longest) << "block " << i;
      if (text + b.size() <= lines.size()) {
        // Among the short lines: ends at the first line end past the block's size.
        EXPECT_TRUE(b.ends_with('\n')) << "block " << i;
        EXPECT_GE(b.size(), log_block_text) << "block " << i;
        EXPECT_EQ(b.substr(0, b.size() - 1).find('\n', log_block_text), std::string::npos);
      } else if (!b.ends_with('\n')) {
        // In the long line: cut at a character's start.
        EXPECT_GE(b.size(), log_block_longest - 3) << "block " << i;
      }
      text += b.size();
    }
    EXPECT_EQ(test::without_log_blocks(html.view()), whole(raw));
  }
}

// Lines "N\n" of the stream, from `from` up to but not including `to`.
std::string count_lines(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += std::to_string(i) + "\n";
  return text;
}

// A stream past its room keeps its first lines in the markup and its last ones, whole, in its
// tail, counting what it left out between them; the two streams of a run share the room of the
// first lines.
TEST(LogStream, PastItsRoomKeepsTheFirstAndTheLastLines) {
  const std::string raw = count_lines(0, 30000) + "конец";  // 168 895 bytes
  log_room room(80000, pool);  // 60 000 for the first lines, 10 000 for each stream's last ones
  byte_buffer html, other_html;
  log_stream s(html, room), other(other_html, room);
  take_read(other, count_lines(0, 1000));  // the other stream takes 3 890 bytes first
  for (std::size_t at = 0; at < raw.size(); at += 4096) take_read(s, raw.substr(at, 4096));
  s.finish(false);
  const std::string head = test::without_log_blocks(html.view());
  const byte_buffer tail_markup = s.take_tail();
  const std::string tail = test::without_log_blocks(tail_markup.view());
  EXPECT_TRUE(raw.starts_with(head));
  EXPECT_TRUE(head.ends_with('\n'));
  EXPECT_TRUE(s.head_ends_line());
  EXPECT_LE(head.size() + 3890, 60000u);
  EXPECT_GT(head.size() + 3890, 60000u - 7000);  // within a piece of the share
  EXPECT_TRUE(raw.ends_with(tail)) << tail.substr(0, 40);
  EXPECT_EQ(raw[raw.size() - tail.size() - 1], '\n') << "the last lines begin a line";
  EXPECT_LE(tail_markup.size(), 10000u);
  EXPECT_GT(tail_markup.size(), 10000u - 7000);
  EXPECT_EQ(head.size() + s.left_out() + tail.size(), raw.size());
}

// The first lines end with a whole line, also when the share runs out inside one: the line it
// cuts short is left out with the rest, and counted.
TEST(LogStream, TheFirstLinesEndWithAWholeLine) {
  std::string raw;
  for (int i = 0; i < 300; ++i) raw += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  log_room room(8000, pool);  // 6 000 for the first lines, taken in pieces of 166 bytes
  byte_buffer html;
  log_stream s(html, room);
  take_read(s, raw);
  s.finish(false);
  const std::string tail = test::without_log_blocks(s.take_tail().view());
  const std::string head = test::without_log_blocks(html.view());
  EXPECT_EQ(head.size() % 100, 0u) << "the first lines end inside a line";
  EXPECT_TRUE(raw.starts_with(head));
  EXPECT_TRUE(s.head_ends_line());
  EXPECT_EQ(head.size() + s.left_out() + tail.size(), raw.size());
}

// A stream whose room is spent before its first byte keeps only its last lines.
TEST(LogStream, WithoutRoomForFirstLinesKeepsTheLastOnes) {
  log_room room(4000, pool);
  byte_buffer html;
  log_stream s(html, room);
  const std::string raw = count_lines(0, 5000);
  take_read(s, raw);
  s.finish(false);
  const std::string tail = test::without_log_blocks(s.take_tail().view());
  EXPECT_TRUE(raw.starts_with(html.view()));
  EXPECT_TRUE(raw.ends_with(tail));
  EXPECT_FALSE(tail.empty());
  EXPECT_EQ(html.size() + s.left_out() + tail.size(), raw.size());
}

}  // namespace
}  // namespace vf
