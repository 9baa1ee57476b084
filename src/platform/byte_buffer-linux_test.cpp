#include "platform/byte_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vf {
namespace {

// How many of the pages that hold [p, p + n) are in memory.
std::size_t resident_pages(const char* p, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + n + page - 1) / page * page;
  std::vector<unsigned char> in((to - from) / page);
  if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
  std::size_t count = 0;
  for (unsigned char c : in) count += c & 1;
  return count;
}

// A buffer of many megabytes, written a mebibyte at a time as a long run's output is: the room
// each write is given is in memory before it is written, so no write faults its pages in one
// by one, and the bytes written stay as they were through every growth.
TEST(ByteBufferPages, TheRoomOfALargeBufferIsInMemoryBeforeItIsWritten) {
  constexpr std::size_t mib = 1024 * 1024;
  byte_buffer b;
  for (std::size_t i = 0; i < 40; ++i) {
    char* room = b.room(mib);
    if (b.size() >= 8 * mib) {
      const std::size_t pages = resident_pages(room, mib);
      EXPECT_EQ(pages, mib / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)))
          << "at " << b.size() / mib << " MiB";
    }
    std::fill_n(room, mib, static_cast<char>('a' + i % 26));
    b.commit(mib);
  }
  ASSERT_EQ(b.size(), 40 * mib);
  for (std::size_t i = 0; i < 40; ++i)
    ASSERT_EQ(b.data()[i * mib + mib / 2], static_cast<char>('a' + i % 26)) << i;
}

}  // namespace
}  // namespace vf
