#pragma once
// A run of bytes that grows at its end, for output of any size read straight from a pipe.

#include <cstddef>
#include <iosfwd>
#include <string_view>

namespace vf {

// Growing never copies what the buffer holds where the system can move memory instead (Linux:
// mremap), and a buffer of many megabytes has the pages of its room brought in a few megabytes
// at a time, ahead of the writes, by one call each (Linux), so hundreds of megabytes are neither
// copied nor faulted in a page at a time. Copying one copies its bytes. One thread at a time.
class byte_buffer {
 public:
  byte_buffer() = default;
  explicit byte_buffer(std::string_view bytes) { append(bytes); }
  byte_buffer(const byte_buffer& o) : byte_buffer(o.view()) {}
  byte_buffer(byte_buffer&& o) noexcept;
  byte_buffer& operator=(const byte_buffer& o);
  byte_buffer& operator=(byte_buffer&& o) noexcept;
  ~byte_buffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

  // Makes room for at least `n` more bytes after the end and gives where that room starts; the
  // room's size is capacity() - size(). Throws std::bad_alloc when no memory can be had.
  char* room(std::size_t n);
  std::size_t capacity() const { return capacity_; }
  // The first `n` bytes of the room become the end of the buffer.
  void commit(std::size_t n) { size_ += n; }

  // `bytes` may be a part of the buffer itself (its view() or data()), even when it grows.
  void append(std::string_view bytes);
  // Keeps the first `n` bytes (n <= size()).
  void truncate(std::size_t n) { size_ = n; }

  friend bool operator==(const byte_buffer& a, std::string_view b) { return a.view() == b; }

 private:
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t resident_ = 0;  // the first bytes whose pages were brought in ahead of the writes
};

std::ostream& operator<<(std::ostream& os, const byte_buffer& b);

}  // namespace vf
