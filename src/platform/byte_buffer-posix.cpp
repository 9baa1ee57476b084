#include <cstring>
#include <ostream>
#include <utility>

#include "platform/byte_buffer.hpp"

namespace vf {

// How the memory is had, grown and given back (room, release) differs by system.

byte_buffer::byte_buffer(byte_buffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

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
  }
  return *this;
}

byte_buffer::~byte_buffer() { release(); }

void byte_buffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  size_ += bytes.size();
}

std::ostream& operator<<(std::ostream& os, const byte_buffer& b) { return os << b.view(); }

}  // namespace vf
