#pragma once
// A stream of the converter's output made into the log's markup beside its reads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "converter/log_stream.hpp"
#include "platform/byte_buffer.hpp"
#include "platform/mutex.hpp"
#include "platform/process.hpp"

namespace vf {

// A log_stream (its markup the same, byte for byte) that, once the stream shows itself long (a
// read fills the first room it gave), cleans the bytes on a thread of its own while the next
// ones are read: so a program that writes fast is read as fast as it writes, and waits for
// nothing but the reads. A stream that stays short costs no thread; one that cannot have a
// thread is cleaned on the reading thread. room() and commit() are called from one thread, the
// reading one; finish() and replaced() from that thread too.
class background_log_stream final : public output_sink {
 public:
  explicit background_log_stream(byte_buffer& html);
  // Stops the thread, if there is one, without cleaning what it had not taken yet.
  ~background_log_stream() override;
  background_log_stream(const background_log_stream&) = delete;
  background_log_stream& operator=(const background_log_stream&) = delete;

  // Waits for a free buffer while all are being cleaned. Throws what the cleaning threw.
  std::span<char> room(std::size_t most) override;
  void commit(std::size_t n) override;

  // Waits until every byte read was cleaned, then ends the stream as log_stream::finish does.
  // Throws what the cleaning threw (std::bad_alloc).
  std::uint64_t finish(bool cut);

  // Whether any bytes were replaced; once finish() has returned.
  bool replaced() const { return stream_.replaced(); }

 private:
  void start_thread();
  void clean_queued();

  log_stream stream_;
  std::unique_ptr<char[]> first_;  // the reads' room until a thread takes over
  std::vector<std::unique_ptr<char[]>> buffers_;
  char* current_ = nullptr;  // the buffer that room() gave last

  mutex mutex_;
  condition changed_;
  std::vector<char*> free_ VF_GUARDED_BY(mutex_);
  std::deque<std::pair<char*, std::size_t>> queued_ VF_GUARDED_BY(mutex_);
  bool ending_ VF_GUARDED_BY(mutex_) = false;
  bool abandoned_ VF_GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ VF_GUARDED_BY(mutex_);
  std::thread cleaner_;
};

}  // namespace vf
