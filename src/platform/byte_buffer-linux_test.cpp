#include "platform/byte_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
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

// Ahead of the writes, and no further: the pages of the next few megabytes come in without the
// owner asking (its thread of its own brings them in), and what lies past them stays out, so a
// buffer never holds much more memory than its bytes.
TEST(ByteBufferPages, ALargeBufferBringsInAFewMegabytesAheadOfItsWritesAndNoMore) {
  constexpr std::size_t mib = 1024 * 1024;
  byte_buffer b;
  for (std::size_t i = 0; i < 12; ++i) {
    std::fill_n(b.room(mib), mib, 'x');
    b.commit(mib);
  }
  b.room(mib);  // tells the buffer how far the writes have come
  const char* end = b.data() + b.size();
  constexpr std::size_t pages_ahead = 4 * mib / 4096;
  // The barrier: every page of the next 4 MiB is in, so the thread has done what it was given.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (resident_pages(end, 4 * mib) < pages_ahead && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(resident_pages(end, 4 * mib), pages_ahead);
  EXPECT_EQ(resident_pages(end + 4 * mib, 16 * mib), 0u) << "brought in past 4 MiB ahead";
}

// Buffers moved and given back while their pages are being brought in: the bytes go with the
// buffer they were moved to, and the memory goes back only once nothing works on it.
TEST(ByteBufferPages, ALargeBufferMovedAndGivenBackWhileItsPagesComeInKeepsItsBytes) {
  constexpr std::size_t mib = 1024 * 1024;
  for (int round = 0; round < 20; ++round) {
    byte_buffer a;
    for (std::size_t i = 0; i < 6; ++i) {
      std::fill_n(a.room(mib), mib, static_cast<char>('a' + i));
      a.commit(mib);
    }
    byte_buffer b(std::move(a));
    std::fill_n(b.room(mib), mib, 'z');
    b.commit(mib);
    byte_buffer c;
    c = std::move(b);
    ASSERT_EQ(c.size(), 7 * mib);
    for (std::size_t i = 0; i < 6; ++i) ASSERT_EQ(c.data()[i * mib + 7], static_cast<char>('a' + i));
    ASSERT_EQ(c.data()[6 * mib + 7], 'z');
    const byte_buffer copy(c);
    ASSERT_EQ(copy.view(), c.view());
  }
}

}  // namespace
}  // namespace vf
