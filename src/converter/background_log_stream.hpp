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
// reading one; finish() and the other ends from that thread too. `html` and `room` are the
// log_stream's.
class background_log_stream : public output_sink {
 public:
  background_log_stream(byte_buffer& html, log_room& room);
  // Stops the thread, if there is one, without cleaning what it had not taken yet.
  ~background_log_stream() override;
  background_log_stream(const background_log_stream&) = delete;
  background_log_stream& operator=(const background_log_stream&) = delete;

  // Waits for a free buffer while all are being cleaned. A room given and not committed is
  // given again by the next call: only a commit passes its buffer on to the cleaning. Throws
  // what the cleaning threw.
  std::span<char> room(std::size_t most) override;
  void commit(std::size_t n) override;

  // Waits until every byte read was cleaned, then ends the stream as log_stream::finish does.
  // Throws what the cleaning threw (std::bad_alloc).
  std::uint64_t finish(bool cut);

  // Once finish() has returned: the stream's ends, as log_stream gives them.
  const log_stream& ended() const { return stream_; }
  byte_buffer take_tail() { return stream_.take_tail(); }

 protected:
  // Cleans the next `n` bytes (log_stream::take), on whichever thread cleans. What it throws
  // ends the cleaning and is thrown again to the reading thread.
  virtual void clean(char* bytes, std::size_t n) { stream_.take(bytes, n); }

 private:
  void start_thread();
  void clean_queued();

  log_stream stream_;
  std::unique_ptr<char[]> first_;  // the reads' room until a thread takes over
  std::vector<std::unique_ptr<char[]>> buffers_;
  char* current_ = nullptr;  // the buffer that room() gave last, until it is committed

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
