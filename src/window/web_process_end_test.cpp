#include "window/web_process_end.hpp"

#include <gtest/gtest.h>

namespace vf::window {
namespace {

using namespace std::chrono_literals;

// Endings apart are each met by loading the page again; the third within a minute is not, and
// once a minute has passed since the first two, one more is met by loading again.
TEST(WebProcessEndings, LoadsAgainUntilTheThirdEndingWithinAMinute) {
  web_process_endings endings;
  const auto t = web_process_endings::clock::time_point{} + 1000s;
  EXPECT_TRUE(endings.load_again(t));
  EXPECT_TRUE(endings.load_again(t + 20s));
  EXPECT_FALSE(endings.load_again(t + 59s));
  EXPECT_TRUE(endings.load_again(t + 200s));  // the three before are over a minute old
  EXPECT_TRUE(endings.load_again(t + 230s));
  EXPECT_FALSE(endings.load_again(t + 231s));
}

}  // namespace
}  // namespace vf::window
