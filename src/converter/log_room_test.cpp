#include "converter/log_room.hpp"

#include <gtest/gtest.h>

namespace vf {
namespace {

// A room takes its first lines from the pool as they are kept, its last lines' shares when it
// is made, and gives it all back when it goes; a share the pool refused stays the room's to
// take later.
TEST(LogRoom, TakesFromThePoolAsItKeepsAndGivesItBackWhenItGoes) {
  log_pool pool(8000);
  {
    log_room room(8000, pool);  // 6 000 for first lines, 1 000 for each stream's last ones
    EXPECT_EQ(room.tail_each(), 1000u);
    EXPECT_EQ(pool.left(), 6000u) << "the last lines' shares are taken at once";
    ASSERT_TRUE(room.take_head(2000));
    ASSERT_TRUE(room.take_tail(500));
    EXPECT_EQ(pool.left(), 4000u);
    ASSERT_TRUE(pool.take(3500));  // another run takes most of what is left
    EXPECT_FALSE(room.take_head(1000));
    pool.give_back(3500);
    EXPECT_TRUE(room.take_head(4000)) << "the share the pool refused was lost";
    EXPECT_FALSE(room.take_head(1)) << "more than the first lines' share";
    room.give_back_tail(500);
    EXPECT_TRUE(room.take_tail(2000)) << "last lines given back are the room's again";
    EXPECT_EQ(pool.left(), 0u);
  }
  EXPECT_EQ(pool.left(), 8000u);
}

// Runs started together each keep their last lines, however much of the pool the others' first
// lines take meanwhile.
TEST(LogRoom, RunsStartedTogetherEachKeepTheirLastLines) {
  log_pool pool(8000);
  log_room first(8000, pool), second(8000, pool);
  while (first.take_head(100)) {
  }
  while (second.take_head(100)) {
  }
  for (log_room* room : {&first, &second})
    EXPECT_TRUE(room->take_tail(2 * room->tail_each())) << "its last lines' shares were taken";
}

// A run that starts while the pool holds less than its bound takes its shares of what is left.
TEST(LogRoom, BesideOtherRunsTakesItsSharesOfWhatThePoolHasLeft) {
  log_pool pool(8000);
  ASSERT_TRUE(pool.take(4000));
  log_room room(8000, pool);
  EXPECT_EQ(room.tail_each(), 500u);
  EXPECT_FALSE(room.take_head(3001));
  EXPECT_TRUE(room.take_head(3000));
}

}  // namespace
}  // namespace vf
