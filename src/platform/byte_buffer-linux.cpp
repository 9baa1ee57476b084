#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/byte_buffer.hpp"

namespace vf {

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t first_capacity = 64 * 1024;
// From this size on the buffer asks for transparent huge pages (2 MiB on x86-64 and arm64).
constexpr std::size_t huge_from = 4 * 1024 * 1024;

std::size_t page_rounded(std::size_t n) { return (n + page - 1) / page * page; }

}  // namespace

void byte_buffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// An anonymous mapping, moved by mremap as it grows: the page tables move, the bytes do not.
// Doubling keeps the moves few; pages past the end are not touched until written.
char* byte_buffer::room(std::size_t n) {
  if (capacity_ - size_ >= n) return data_ + size_;
  if (n > SIZE_MAX / 4 - size_) throw std::bad_alloc();
  const std::size_t want = page_rounded(std::max({size_ + n, capacity_ * 2, first_capacity}));
  void* p = data_ == nullptr
                ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (want >= huge_from) ::madvise(p, want, MADV_HUGEPAGE);  // a hint: refused is fine
  data_ = static_cast<char*>(p);
  capacity_ = want;
  return data_ + size_;
}

}  // namespace vf
