#include "http/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vf {
namespace {

using std::chrono::milliseconds;

// Out of descriptors for good: the waits double from the first and stay at the cap, so that
// service resumes within half a second of descriptors being free, however long they lacked.
TEST(AcceptBackoff, DoublesFromTheFirstWaitAndStaysAtTheCap) {
  std::vector<long> waits;
  milliseconds wait = accept_backoff_first;
  for (int i = 0; i < 12; ++i, wait = next_accept_backoff(wait)) waits.push_back(wait.count());
  EXPECT_EQ(waits, (std::vector<long>{10, 20, 40, 80, 160, 320, 500, 500, 500, 500, 500, 500}));
}

}  // namespace
}  // namespace vf
