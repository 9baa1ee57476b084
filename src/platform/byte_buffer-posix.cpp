#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>

#include "platform/byte_buffer.hpp"

namespace vf {

// How the memory is had, grown and given back (room, release) differs by system.

byte_buffer::byte_buffer(byte_buffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)),
      resident_(std::exchange(o.resident_, 0)) {}

byte_buffer& byte_buffer::operator=(const byte_buffer& o) {
  if (this != &o) {
    size_ = 0;
    append(o.view());
  }
  return *this;
}

byte_buffer& byte_buffer::operator=(byte_buffer&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    resident_ = std::exchange(o.resident_, 0);
  }
  return *this;
}

byte_buffer::~byte_buffer() { release(); }

void byte_buffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Bytes of the buffer's own move with it when room() grows it: they are found again by
  // their offset. (Compared as integers: the pointers may belong to unrelated objects.)
  const auto from = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(data_);
  const bool own = data_ != nullptr && from >= begin && from < begin + size_;
  char* const to = room(bytes.size());
  std::memcpy(to, own ? data_ + (from - begin) : bytes.data(), bytes.size());
  size_ += bytes.size();
}

std::ostream& operator<<(std::ostream& os, const byte_buffer& b) { return os << b.view(); }

}  // namespace vf
