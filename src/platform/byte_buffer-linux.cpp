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
// From this size on the buffer asks for transparent huge pages (2 MiB on x86-64 and arm64), and
// has the pages of the room it gives brought in before they are written, at most `ahead` of it,
// rounded up to a huge page. Brought in by one call, pages cost a small part of what a fault for
// each costs, and huge ones are had without the stalls of faulting them in one at a time; what
// is brought in and never written stays under two huge pages.
constexpr std::size_t huge_from = 4 * 1024 * 1024;
constexpr std::size_t ahead = 2 * 1024 * 1024;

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

constexpr std::size_t huge_page = 2 * 1024 * 1024;

// A mapping of `n` bytes; one of huge_from bytes or more starts on a huge page's boundary, so
// that the system can give it huge pages all through (a mapping placed anywhere, or moved by
// mremap, gets them only in the whole huge pages it happens to hold).
void* map_pages(std::size_t n) {
  constexpr int prot = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (n < huge_from) return ::mmap(nullptr, n, prot, flags, -1, 0);
  auto* p = static_cast<char*>(::mmap(nullptr, n + huge_page, prot, flags, -1, 0));
  if (p == MAP_FAILED) return p;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  char* const aligned = p + ((huge_page - at % huge_page) % huge_page);
  if (aligned != p) ::munmap(p, static_cast<std::size_t>(aligned - p));
  const std::size_t tail = static_cast<std::size_t>(p + n + huge_page - (aligned + n));
  if (tail > 0) ::munmap(aligned + n, tail);
  return aligned;
}

// The `from` bytes at `old` in a mapping of `to` bytes, which replaces the old one.
void* grown(void* old, std::size_t size, std::size_t from, std::size_t to) {
  void* p = map_pages(to);
  if (p == MAP_FAILED) return p;
  if (grow_by_moving_pages) {
    // The pages are moved into the new place, which they take over whole.
    void* moved = ::mremap(old, from, to, MREMAP_MAYMOVE | MREMAP_FIXED, p);
    if (moved == MAP_FAILED) ::munmap(p, to);
    return moved;
  }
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
    if (want >= huge_from) ::madvise(p, want, MADV_HUGEPAGE);  // a hint: refused is fine
    if (!grow_by_moving_pages) resident_ = std::min(resident_, size_);  // only the bytes came
    data_ = static_cast<char*>(p);
    capacity_ = want;
  }
  if (capacity_ >= huge_from && size_ + std::min(n, ahead) > resident_) {
    const std::size_t from = std::max(resident_, size_ / page * page);
    const std::size_t to =
        std::min(capacity_, (size_ + std::min(n, ahead) + huge_page - 1) / huge_page * huge_page);
    // Refused (before Linux 5.14, or no memory now): the writes fault the pages in instead.
    if (::madvise(data_ + from, to - from, MADV_POPULATE_WRITE) == 0) resident_ = to;
    else resident_ = capacity_;  // not asked again
  }
  return data_ + size_;
}

}  // namespace vf
