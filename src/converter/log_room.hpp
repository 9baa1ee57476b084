#pragma once
// How much of the converter's output the page of a run may hold, counted in the page's markup:
// a bound for each run, and one pool for all the runs under way at once.

#include <atomic>
#include <cstddef>

namespace vf {

// What the logs of all runs at once may hold, taken as their markup is kept and given back as
// their pages go. Any thread may call it.
class log_pool {
 public:
  explicit log_pool(std::size_t total) : left_(total) {}
  log_pool(const log_pool&) = delete;
  log_pool& operator=(const log_pool&) = delete;

  // Takes `n` bytes; false, taking nothing, when fewer are left.
  bool take(std::size_t n);
  void give_back(std::size_t n) { left_.fetch_add(n); }
  // What is left now.
  std::size_t left() const { return left_.load(); }

 private:
  std::atomic<std::size_t> left_;
};

// The room of one run's log: at most `bound` bytes of markup, or what the pool has left when
// the run starts if that is less. Three quarters of it hold the first lines of both streams
// (shared between them, taken from `pool` as they are kept), an eighth each stream's last
// lines: so a stream is kept whole up to seven eighths of the bound. The last lines' shares are
// taken from the pool when the room is made, so that a run beside others keeps its last lines
// however much the others took meanwhile. What it holds goes back to the pool when it goes, so
// it is kept as long as the page that holds the markup. The pool must outlive it. Any thread
// may call it.
class log_room {
 public:
  log_room(std::size_t bound, log_pool& pool);
  ~log_room() { pool_.give_back(held_.load()); }
  log_room(const log_room&) = delete;
  log_room& operator=(const log_room&) = delete;

  // Takes `n` bytes for first lines; false, taking nothing, when the first lines' share or the
  // pool has fewer left.
  bool take_head(std::size_t n);
  // Takes `n` bytes for last lines: from the shares taken at the start, else from the pool;
  // false, taking nothing, when neither has as many.
  bool take_tail(std::size_t n);
  // Gives back bytes of last lines that are no longer kept, for the last lines to come; they
  // go back to the pool with the room.
  void give_back_tail(std::size_t n);
  // The most markup a stream keeps of its last lines.
  std::size_t tail_each() const { return tail_each_; }

 private:
  log_room(std::size_t room, log_pool& pool, bool);
  std::atomic<std::size_t> head_left_;
  const std::size_t tail_each_;
  log_pool& pool_;
  std::atomic<std::size_t> tail_left_{0};  // of what is held, what last lines may take
  std::atomic<std::size_t> held_{0};       // taken from the pool
};

}  // namespace vf
