#include "converter/log_room.hpp"

#include <algorithm>

namespace vf {

namespace {

// Takes `n` from `left`; false, taking nothing, when it holds fewer.
bool take_from(std::atomic<std::size_t>& left, std::size_t n) {
  std::size_t now = left.load();
  do {
    if (now < n) return false;
  } while (!left.compare_exchange_weak(now, now - n));
  return true;
}

}  // namespace

bool log_pool::take(std::size_t n) { return take_from(left_, n); }

log_room::log_room(std::size_t bound, log_pool& pool)
    : log_room(std::min(bound, pool.left()), pool, true) {}

log_room::log_room(std::size_t room, log_pool& pool, bool)
    : head_left_(room / 4 * 3), tail_each_(room / 8), pool_(pool) {
  // Another run may have taken the pool since `room` was read: then the last lines are taken
  // from the pool as they come.
  if (pool_.take(2 * tail_each_)) {
    tail_left_.store(2 * tail_each_);
    held_.store(2 * tail_each_);
  }
}

bool log_room::take_head(std::size_t n) {
  if (!take_from(head_left_, n)) return false;
  if (!pool_.take(n)) {
    head_left_.fetch_add(n);
    return false;
  }
  held_.fetch_add(n);
  return true;
}

bool log_room::take_tail(std::size_t n) {
  if (take_from(tail_left_, n)) return true;
  if (!pool_.take(n)) return false;
  held_.fetch_add(n);
  return true;
}

void log_room::give_back_tail(std::size_t n) { tail_left_.fetch_add(n); }

}  // namespace vf
