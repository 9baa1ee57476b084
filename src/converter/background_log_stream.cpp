#include "converter/background_log_stream.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vf {

namespace {

// The first room is what a pipe holds until it is widened: a stream that fills it is long.
constexpr std::size_t first_room = narrow_pipe_size;
// Then reads go into a few buffers in turn, each cleaned while the others are read into: half
// a widened pipe each, so that together they stay a small part of a long stream's markup.
constexpr std::size_t buffer_room = 512 * 1024;
constexpr std::size_t buffer_count = 4;

}  // namespace

background_log_stream::background_log_stream(byte_buffer& html, log_room& room)
    : stream_(html, room) {}

background_log_stream::~background_log_stream() {
  if (!cleaner_.joinable()) return;
  {
    mutex_lock lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
  cleaner_.join();
}

std::span<char> background_log_stream::room(std::size_t most) {
  if (!cleaner_.joinable()) {
    if (first_ == nullptr)
      first_ = std::unique_ptr<char[]>(new char[log_stream::room_before + first_room]);
    current_ = first_.get();
    return {current_ + log_stream::room_before, std::min(first_room, most)};
  }
  mutex_lock lock(mutex_);
  if (current_ == nullptr) {
    while (free_.empty() && !failure_) changed_.wait(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    current_ = free_.back();
    free_.pop_back();
  }
  return {current_ + log_stream::room_before, std::min(buffer_room, most)};
}

void background_log_stream::commit(std::size_t n) {
  if (!cleaner_.joinable()) {
    clean(current_ + log_stream::room_before, n);
    if (n == first_room) start_thread();
    current_ = nullptr;
    return;
  }
  {
    mutex_lock lock(mutex_);
    queued_.emplace_back(current_, n);
  }
  current_ = nullptr;
  changed_.notify_all();
}

void background_log_stream::start_thread() {
  std::vector<std::unique_ptr<char[]>> buffers;
  for (std::size_t i = 0; i < buffer_count; ++i)
    buffers.push_back(std::unique_ptr<char[]>(new char[log_stream::room_before + buffer_room]));
  try {
    cleaner_ = std::thread([this] { clean_queued(); });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the reading thread goes on cleaning
  }
  mutex_lock lock(mutex_);
  buffers_ = std::move(buffers);
  for (auto& b : buffers_) free_.push_back(b.get());
  changed_.notify_all();
}

// The cleaning thread: takes the queued reads in order until the stream ends.
void background_log_stream::clean_queued() {
  mutex_lock lock(mutex_);
  for (;;) {
    while (queued_.empty() && !ending_ && !abandoned_) changed_.wait(mutex_);
    if (abandoned_ || queued_.empty()) return;
    const auto [buffer, n] = queued_.front();
    queued_.pop_front();
    lock.unlock();
    try {
      clean(buffer + log_stream::room_before, n);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    lock.lock();
    free_.push_back(buffer);
    changed_.notify_all();
  }
}

std::uint64_t background_log_stream::finish(bool cut) {
  if (cleaner_.joinable()) {
    {
      mutex_lock lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    cleaner_.join();
    mutex_lock lock(mutex_);  // the cleaning thread has ended: for the analysis only
    if (failure_) std::rethrow_exception(failure_);
  }
  return stream_.finish(cut);
}

}  // namespace vf
