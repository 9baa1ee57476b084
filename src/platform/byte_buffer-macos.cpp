#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/byte_buffer.hpp"

namespace vf {

namespace {

constexpr std::size_t first_capacity = 64 * 1024;

}  // namespace

void byte_buffer::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = resident_ = 0;
}

// realloc grows a large block in place or by remapping its pages where the allocator can.
char* byte_buffer::room(std::size_t n) {
  if (capacity_ - size_ >= n) return data_ + size_;
  if (n > SIZE_MAX / 4 - size_) throw std::bad_alloc();
  const std::size_t want = std::max({size_ + n, capacity_ * 2, first_capacity});
  void* p = std::realloc(data_, want);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = want;
  return data_ + size_;
}

}  // namespace vf
