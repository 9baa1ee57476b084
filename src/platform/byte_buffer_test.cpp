#include "platform/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vf {
namespace {

// Appending the buffer's own bytes, or a part of them, gives the bytes it held before the
// call, also when the append makes it grow (and move) past its first capacity and a huge-page
// size.
TEST(ByteBufferSelfAppend, AppendsItsOwnBytesAcrossGrowth) {
  struct append_case {
    const char* what;
    std::size_t size;  // of the buffer before the appends
    std::size_t offset, length;  // of the part appended
  };
  const append_case cases[] = {
      {"all of a small buffer", 100, 0, 100},
      {"all of a buffer at its first capacity", 64 * 1024, 0, 64 * 1024},
      {"a tail that makes it grow", 60 * 1024, 10 * 1024, 50 * 1024},
      {"all of a buffer of megabytes", 3 * 1024 * 1024, 0, 3 * 1024 * 1024},
  };
  for (const append_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (std::size_t i = 0; i < c.size; ++i) expected += static_cast<char>('a' + i % 23);
    byte_buffer buf(expected);
    for (int round = 0; round < 3; ++round) {
      const std::string part = expected.substr(c.offset, c.length);
      buf.append(std::string_view(buf.data() + c.offset, c.length));
      expected += part;
      ASSERT_EQ(buf.size(), expected.size());
      ASSERT_TRUE(buf.view() == expected) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace vf
