#include "converter/background_log_stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "converter/output_text.hpp"
#include "web/markup_chars.hpp"

namespace vf {
namespace {

// A long stream of Russian lines with all that the log must mend, as a fast converter writes it.
std::string long_stream() {
  std::string raw;
  for (int i = 0; raw.size() < 5 * 1024 * 1024; ++i) {
    raw += "Строка " + std::to_string(i) + ": <Am> & \"Свят\" 'Ж'\r\n";
    if (i % 1000 == 0) raw += "\xFF\xD0\r";
  }
  return raw;
}

// The markup of `raw` cleaned and escaped whole; when `cut`, without a character its end cuts
// short, which is then `dropped`.
std::string whole(const std::string& raw, bool cut, std::uint64_t& dropped, bool& replaced) {
  std::string kept = cut ? raw.substr(0, without_cut_character(raw)) : raw;
  dropped = raw.size() - kept.size();
  replaced = clean_output_text(kept);
  byte_buffer html;
  append_escaped(html, kept);
  return std::string(html.view());
}

// Reads in all sizes, many of them filling the room, as from a pipe a fast converter fills:
// the markup made beside the reads is the whole stream's, cleaned and escaped at once, and so
// is what a cut at the end drops.
TEST(BackgroundLogStream, MakesTheMarkupOfTheStreamCleanedOnTheReadingThread) {
  const std::string raw = long_stream() + "конец\xD0";
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut by the bound" : "ended");
    byte_buffer html;
    background_log_stream s(html);
    std::size_t at = 0;
    for (std::size_t i = 0; at < raw.size(); ++i) {
      const std::span<char> room = s.room(raw.size() - at);
      const std::size_t n =
          std::min(room.size(), i % 3 == 0 ? room.size() : 1 + i * 7919 % room.size());
      std::copy_n(raw.data() + at, n, room.data());
      s.commit(n);
      at += n;
    }
    const std::uint64_t dropped = s.finish(cut);
    std::uint64_t expected_dropped = 0;
    bool expected_replaced = false;
    const std::string expected = whole(raw, cut, expected_dropped, expected_replaced);
    EXPECT_TRUE(html.view() == expected) << "the markup differs from the whole stream's";
    EXPECT_EQ(dropped, expected_dropped);
    EXPECT_EQ(s.replaced(), expected_replaced);
  }
}

// A stream given up halfway (the run failed): dropping it stops its thread, whatever it had not
// cleaned yet.
TEST(BackgroundLogStream, CanBeDroppedBeforeItsEnd) {
  const std::string raw = long_stream();
  byte_buffer html;
  {
    background_log_stream s(html);
    write_to(s, raw);
  }
  EXPECT_LE(html.size(), raw.size() * 2);
}

}  // namespace
}  // namespace vf
