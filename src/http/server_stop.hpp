#pragma once
// How the server stops: the signal that tells every waiting thread at once, and the count of
// requests in progress that the stop waits for.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "http/server_names.hpp"
#include "platform/unique_fd.hpp"

namespace vf::server_detail {

// The requests of one server being answered, shared by its connection threads. A request
// takes no lock unless it is the last to end while someone waits for the server to be idle.
class requests_in_progress {
 public:
  void begin() { count_.fetch_add(1); }
  void end() {
    // Both sides use sequentially consistent order: the waiter raises its flag, then reads the
    // count; the last request lowers the count, then reads the flag. One of them sees the other.
    if (count_.fetch_sub(1) == 1 && waiting_.load() > 0) {
      std::lock_guard lock(m_);
      idle_.notify_all();
    }
  }
  // Whether the count fell to 0 within `patience` (without one: however long it takes).
  bool wait_idle(std::optional<milliseconds> patience = std::nullopt) {
    std::unique_lock lock(m_);
    waiting_.fetch_add(1);
    const auto idle = [this] { return count_.load() == 0; };
    const bool reached =
        patience ? idle_.wait_for(lock, *patience, idle) : (idle_.wait(lock, idle), true);
    waiting_.fetch_sub(1);
    return reached;
  }

 private:
  std::mutex m_;
  std::condition_variable idle_;
  std::atomic<long> count_{0};
  std::atomic<int> waiting_{0};
};

// One request counted from its first bytes (a connection's first, from its accept) to its
// handler's return. Moving it hands the count on.
class request_in_progress {
 public:
  explicit request_in_progress(requests_in_progress& all) : all_(&all) { all_->begin(); }
  ~request_in_progress() { finish(); }
  request_in_progress(request_in_progress&& other) noexcept
      : all_(std::exchange(other.all_, nullptr)) {}
  request_in_progress(const request_in_progress&) = delete;
  request_in_progress& operator=(const request_in_progress&) = delete;
  request_in_progress& operator=(request_in_progress&&) = delete;
  bool counted() const { return all_ != nullptr; }
  void finish() {
    if (all_ != nullptr) all_->end();
    all_ = nullptr;
  }

 private:
  requests_in_progress* all_;
};

// Told once, to every thread that waits on it at once, that the server stops: a pipe made with
// the listener, whose write end gets one byte from stop() and whose read end, never read, then
// stays readable for every poll that includes it. Raising it needs no new resource and cannot
// fail in a way that matters (the pipe is empty, so the byte always fits).
class stop_signal {
 public:
  // False when the pipe could not be made.
  bool make() {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    read_.reset(ends[0]);
    write_.reset(ends[1]);
    for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return true;
  }
  // Once only; any thread.
  void raise() noexcept {
    if (raised_.exchange(true)) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(write_.get(), &byte, 1);
  }
  bool raised() const { return raised_.load(); }
  // To be polled for POLLIN beside what a thread waits for.
  int fd() const { return read_.get(); }

 private:
  unique_fd read_, write_;
  std::atomic<bool> raised_{false};
};

}  // namespace vf::server_detail
