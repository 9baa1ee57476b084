#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/byte_buffer.hpp"

namespace vf {

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t first_capacity = 64 * 1024;
// A buffer of this size or more has the pages of the room it gives brought in before they are
// written, `step` at a time, by one call each: that costs much less than a fault for each page.
// What is brought in and never written stays under two steps. (Transparent huge pages, asked for
// with MADV_HUGEPAGE, were measured beside this on a run's 220 MB of output: no faster in the
// median and slower in the worst rounds, so they are not asked for.)
constexpr std::size_t bring_in_from = 4 * 1024 * 1024;
constexpr std::size_t step = 2 * 1024 * 1024;

std::size_t page_rounded(std::size_t n) { return (n + page - 1) / page * page; }

// ThreadSanitizer does not follow mremap: the addresses a move leaves keep their history, and a
// buffer that another thread maps there later looks like a race. Under it, growing copies.
#if defined(__SANITIZE_THREAD__)
constexpr bool grow_by_moving_pages = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool grow_by_moving_pages = false;
#else
constexpr bool grow_by_moving_pages = true;
#endif
#else
constexpr bool grow_by_moving_pages = true;
#endif

void* map_pages(std::size_t n) {
  return ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// The `from` bytes at `old` in a mapping of `to` bytes, which replaces the old one.
void* grown(void* old, std::size_t size, std::size_t from, std::size_t to) {
  if (grow_by_moving_pages) return ::mremap(old, from, to, MREMAP_MAYMOVE);
  void* p = map_pages(to);
  if (p == MAP_FAILED) return p;
  std::memcpy(p, old, size);
  ::munmap(old, from);
  return p;
}

}  // namespace

void byte_buffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = resident_ = 0;
}

// An anonymous mapping, moved by mremap as it grows: the page tables move, the bytes do not.
// Doubling keeps the moves few; pages past the end are not touched until written, except those
// brought in ahead.
char* byte_buffer::room(std::size_t n) {
  if (capacity_ - size_ < n) {
    if (n > SIZE_MAX / 4 - size_) throw std::bad_alloc();
    const std::size_t want = page_rounded(std::max({size_ + n, capacity_ * 2, first_capacity}));
    void* p = data_ == nullptr ? map_pages(want) : grown(data_, size_, capacity_, want);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (!grow_by_moving_pages) resident_ = std::min(resident_, size_);  // only the bytes came
    data_ = static_cast<char*>(p);
    capacity_ = want;
  }
  const std::size_t needed = size_ + std::min(n, step);  // what the next writes reach
  if (capacity_ >= bring_in_from && needed > resident_) {
    const std::size_t from = std::max(resident_, size_ / page * page);
    const std::size_t to = std::min(capacity_, (needed + step - 1) / step * step);
    // Refused (before Linux 5.14, or no memory now): the writes fault the pages in instead,
    // and the system is not asked again until the buffer grows.
    resident_ = ::madvise(data_ + from, to - from, MADV_POPULATE_WRITE) == 0 ? to : capacity_;
  }
  return data_ + size_;
}

}  // namespace vf
