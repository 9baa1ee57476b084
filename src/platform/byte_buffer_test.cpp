#include "platform/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vf {
namespace {

// Byte i of a test pattern; no run of it repeats at a power of two, so bytes moved to a wrong
// place show.
char pattern_at(std::size_t i) { return static_cast<char>((i * 7 + i / 251) & 0xff); }

// Whether every byte of the buffer still holds the pattern.
bool holds_pattern(const byte_buffer& b) {
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b.data()[i] != pattern_at(i)) return false;
  return true;
}

// Asks for room again and again in steps that jump past double the capacity, fills each room
// to its very end, keeps part of it, and checks that everything kept so far is still there.
TEST(ByteBuffer, RoomIsAtLeastWhatIsAskedAndGrowingKeepsTheBytes) {
  byte_buffer b;
  const std::size_t steps[] = {1,          10,         64 * 1024,       1,
                               200 * 1024, 3 * 1024 * 1024, 5,          20 * 1024 * 1024 + 3,
                               4096,       1};
  for (std::size_t n : steps) {
    SCOPED_TRACE(n);
    char* room = b.room(n);
    ASSERT_NE(room, nullptr);
    ASSERT_EQ(room, b.data() + b.size());
    const std::size_t room_size = b.capacity() - b.size();
    ASSERT_GE(room_size, n);
    // All the room is there to be written, to its last byte.
    for (std::size_t i = 0; i < room_size; ++i) room[i] = pattern_at(b.size() + i);
    b.commit(n);
    ASSERT_TRUE(holds_pattern(b));
  }
}

TEST(ByteBuffer, AppendCopyAndMove) {
  byte_buffer a("abc");
  a.append("");
  a.append(std::string(100000, 'x'));
  EXPECT_EQ(a.size(), 100003u);
  EXPECT_EQ(a.view().substr(0, 4), "abcx");

  byte_buffer copy = a;
  EXPECT_EQ(copy.view(), a.view());
  EXPECT_NE(copy.data(), a.data());
  const byte_buffer& same = copy;
  copy = same;  // a copy onto itself keeps what it holds
  EXPECT_EQ(copy.view(), a.view());

  byte_buffer moved = std::move(a);
  EXPECT_EQ(moved.size(), 100003u);
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is empty
  EXPECT_EQ(a.capacity(), 0u);
  a.append("again");  // and usable again
  EXPECT_EQ(a, "again");

  moved = std::move(a);
  EXPECT_EQ(moved, "again");
  moved.truncate(2);
  EXPECT_EQ(moved, "ag");
}

TEST(ByteBuffer, RoomBeyondWhatMemoryCanHoldIsRefused) {
  byte_buffer b("x");
  EXPECT_THROW(b.room(SIZE_MAX), std::bad_alloc);
  EXPECT_THROW(b.room(SIZE_MAX / 2), std::bad_alloc);
  EXPECT_EQ(b, "x") << "a refused growth leaves the buffer as it was";
}

#if defined(__linux__)
// Whether any page of [p, p + n) is still mapped in this process.
bool any_page_mapped(const char* p, std::size_t n) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  unsigned char in_core = 0;
  for (std::size_t at = 0; at < n; at += page) {
    if (::mincore(const_cast<char*>(p) + at, page, &in_core) == 0) return true;
    if (errno != ENOMEM) return true;  // only ENOMEM says that nothing is mapped there
  }
  return false;
}

// Every page the buffer had is given back: when it is dropped, and when another is moved onto it.
TEST(ByteBuffer, DroppingItUnmapsAllItsPages) {
  const char* data = nullptr;
  std::size_t capacity = 0;
  {
    byte_buffer b;
    b.room(5 * 1024 * 1024);
    b.commit(1000);  // far less used than mapped
    data = b.data();
    capacity = b.capacity();
    ASSERT_TRUE(any_page_mapped(data, capacity));
  }
  EXPECT_FALSE(any_page_mapped(data, capacity));

  byte_buffer target;
  target.room(3 * 1024 * 1024);
  target.commit(10);
  data = target.data();
  capacity = target.capacity();
  target = byte_buffer("new");
  EXPECT_FALSE(any_page_mapped(data, capacity));
  EXPECT_EQ(target, "new");
}
#endif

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
