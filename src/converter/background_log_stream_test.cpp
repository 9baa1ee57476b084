#include "converter/background_log_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <thread>

#include "converter/output_text.hpp"
#include "support/html_text.hpp"
#include "text/utf8.hpp"
#include "web/markup_chars.hpp"

namespace vf {
namespace {

constexpr std::size_t unbounded = std::size_t{1} << 40;
log_pool pool(unbounded);  // shared by the tests here, which give back what they take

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
    log_room room(unbounded, pool);
    background_log_stream s(html, room);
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
    EXPECT_TRUE(test::without_log_blocks(html.view()) == expected)
        << "the markup differs from the whole stream's";
    EXPECT_EQ(dropped, expected_dropped);
    EXPECT_EQ(s.ended().replaced(), expected_replaced);
  }
}

// A stream given up halfway (the run failed): dropping it stops its thread, whatever it had not
// cleaned yet.
TEST(BackgroundLogStream, CanBeDroppedBeforeItsEnd) {
  const std::string raw = long_stream();
  byte_buffer html;
  log_room room(unbounded, pool);
  {
    background_log_stream s(html, room);
    write_to(s, raw);
  }
  EXPECT_LE(html.size(), raw.size() * 2);
}

// Runs `work` on a thread of its own and says whether it ended within a deadline far below the
// test's limit; a stream that hangs is left to the process's end.
bool ends_in_time(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// A long stream: its first read fills the first room, and the cleaning moves to its thread.
const std::string& long_reads() {
  static const std::string raw = long_stream();
  return raw;
}

// Reads that get nothing (end of stream, EINTR, EAGAIN) ask for room with no commit after it:
// the room stays the stream's, however many times, and the stream goes on.
TEST(BackgroundLogStream, RoomAskedForWithoutACommitIsGivenAgain) {
  auto html = std::make_shared<byte_buffer>();
  auto room = std::make_shared<log_room>(unbounded, pool);
  auto s = std::make_shared<background_log_stream>(*html, *room);
  const std::string& raw = long_reads();
  const bool ended = ends_in_time([=, &raw] {
    std::string_view rest = raw;
    while (!rest.empty()) {
      for (int i = 0; i < 5; ++i) s->room(rest.size());  // reads that got nothing
      const std::span<char> into = s->room(rest.size());
      const std::size_t n = std::min(into.size(), rest.size());
      std::copy_n(rest.data(), n, into.data());
      s->commit(n);
      rest.remove_prefix(n);
    }
    s->finish(false);
  });
  ASSERT_TRUE(ended) << "the stream hung on room asked for without a commit";
  std::string expected = raw;
  clean_output_text(expected);
  EXPECT_TRUE(test::without_log_blocks(html->view()) == test::html_escape(expected));
}

// A stream whose cleaning fails (no memory for the markup) after `cleanings` reads.
class failing_stream final : public background_log_stream {
 public:
  failing_stream(byte_buffer& html, log_room& room, int cleanings)
      : background_log_stream(html, room), left_(cleanings) {}

 private:
  void clean(char* bytes, std::size_t n) override {
    if (left_-- == 0) throw std::bad_alloc();
    background_log_stream::clean(bytes, n);
  }
  int left_;
};

// A failure on the cleaning thread reaches the reading thread, without a hang: the reads that
// wait for a free buffer throw it, and so does the end of a stream whose last read failed.
TEST(BackgroundLogStream, ACleaningThatFailsIsThrownToTheReads) {
  const std::string& raw = long_reads();
  for (const bool in_reads : {true, false}) {
    SCOPED_TRACE(in_reads ? "thrown to the reads" : "thrown at the end");
    auto html = std::make_shared<byte_buffer>();
    auto room = std::make_shared<log_room>(unbounded, pool);
    // The first read is cleaned where it is read; the second, the first on the thread, fails.
    auto s = std::make_shared<failing_stream>(*html, *room, 1);
    auto thrown = std::make_shared<int>(0);
    const bool ended = ends_in_time([=, &raw] {
      std::string_view rest(raw.data(), in_reads ? raw.size() : narrow_pipe_size + 10);
      try {
        write_to(*s, rest);
      } catch (const std::bad_alloc&) {
        *thrown = 1;
        return;
      }
      try {
        s->finish(false);
      } catch (const std::bad_alloc&) {
        *thrown = 2;
      }
    });
    ASSERT_TRUE(ended) << "the stream hung on a failed cleaning";
    EXPECT_EQ(*thrown, in_reads ? 1 : 2);
  }
}

}  // namespace
}  // namespace vf
