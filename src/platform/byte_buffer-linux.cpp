#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "platform/byte_buffer.hpp"

namespace vf {

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t first_capacity = 64 * 1024;
// A buffer of this size or more has the pages of its room brought in before they are written,
// `step` at a time, by one call each: that costs much less than a fault for each page. The calls
// are made by a thread of the buffer's own, up to `ahead` past where the writes have been asked
// to reach, so that the owner rarely waits for one. What is brought in and never written stays
// under `ahead`. (Transparent huge pages, asked for with MADV_HUGEPAGE, were measured
// beside this on a run's 220 MB of output: no faster in the median and slower in the worst
// rounds, so they are not asked for.)
constexpr std::size_t bring_in_from = 4 * 1024 * 1024;
constexpr std::size_t step = 2 * 1024 * 1024;
constexpr std::size_t ahead = 4 * 1024 * 1024;
// A buffer that reaches bring_in_from moves once into a reservation of this much address space,
// in which it grows without moving until it is full: the filling thread may then work on it
// while the owner writes. Only the pages written or brought in take memory.
constexpr std::size_t reservation = std::size_t{1} << 32;

std::size_t page_rounded(std::size_t n) { return (n + page - 1) / page * page; }
std::size_t step_rounded(std::size_t n) { return (n + step - 1) / step * step; }

// ThreadSanitizer does not follow mremap: the addresses a move leaves keep their history, and a
// buffer that another thread maps there later looks like a race. Under it, growing copies.
#if defined(__SANITIZE_THREAD__)
constexpr bool grow_by_moving_pages = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool grow_by_moving_pages = false;
#else
constexpr bool grow_by_moving_pages = true;
#endif
#else
constexpr bool grow_by_moving_pages = true;
#endif

void* map_pages(std::size_t n, int flags = 0) {
  return ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
}

// The `from` bytes at `old` in a mapping of `to` bytes, which replaces the old one.
void* grown(void* old, std::size_t size, std::size_t from, std::size_t to) {
  if (grow_by_moving_pages) return ::mremap(old, from, to, MREMAP_MAYMOVE);
  void* p = map_pages(to);
  if (p == MAP_FAILED) return p;
  std::memcpy(p, old, size);
  ::munmap(old, from);
  return p;
}

// A reservation holding the `size` bytes at `old` (a mapping of `from` bytes, which it replaces;
// none when `old` is null) at its start; MAP_FAILED when none can be had (the old one is kept).
void* reserved(void* old, std::size_t size, std::size_t from) {
  void* p = map_pages(reservation, MAP_NORESERVE);
  if (p == MAP_FAILED || old == nullptr) return p;
  if (grow_by_moving_pages) {
    if (::mremap(old, from, from, MREMAP_MAYMOVE | MREMAP_FIXED, p) != MAP_FAILED) return p;
    ::munmap(p, reservation);
    return MAP_FAILED;
  }
  std::memcpy(p, old, size);
  ::munmap(old, from);
  return p;
}

// Brings in the pages of [from, to) of `base` for writing; false when the system refuses
// (before Linux 5.14, or no memory now).
bool bring_in(char* base, std::size_t from, std::size_t to) {
  return from >= to || ::madvise(base + from, to - from, MADV_POPULATE_WRITE) == 0;
}

// Raises `a` to at least `v`.
void raise_to(std::atomic<std::size_t>& a, std::size_t v) {
  std::size_t now = a.load(std::memory_order_relaxed);
  while (now < v && !a.compare_exchange_weak(now, v, std::memory_order_relaxed)) {
  }
}

}  // namespace

// A buffer's reservation, and the thread that brings in its pages ahead of the owner's writes.
// The owner tells the thread how far the writes have come (wanted) and reads how far the pages
// are in (filled); the thread touches nothing but the pages' mappings, through the system. Made
// by the owner when the buffer moves into its reservation and ended (room, release) before the
// memory moves or goes back; ending it waits for the call under way. Where no thread can be had,
// the reservation is kept all the same and the owner brings its pages in by itself.
struct byte_buffer::page_filler {
  // Starts the thread on the reservation at `at`, whose first `filled_to` bytes are in memory.
  void start(char* at, std::size_t filled_to) {
    base = at;
    filled.store(filled_to, std::memory_order_relaxed);
    try {
      thread = std::thread([this] { fill(); });
    } catch (const std::system_error&) {
    }
  }
  ~page_filler() {
    if (!thread.joinable()) return;
    stop.store(true, std::memory_order_relaxed);
    wanted.fetch_add(1, std::memory_order_release);  // any change wakes the thread
    wanted.notify_one();
    thread.join();
  }

  // Owner: the writes have reached `end`; the pages up to `ahead` past it are to come in.
  void want(std::size_t end) {
    if (end <= wanted.load(std::memory_order_relaxed)) return;
    wanted.store(end, std::memory_order_release);
    if (thread.joinable() && target(end) > filled.load(std::memory_order_relaxed))
      wanted.notify_one();
  }
  // Whole steps, up to `ahead` past `end`.
  static std::size_t target(std::size_t end) {
    return std::min(reservation, (end + ahead) / step * step);
  }

  // Owner: waits until the pages up to `end` are in (true), or the thread has stopped bringing
  // them in (false: the owner brings in its own). The two never bring in the same pages at once,
  // which would make each wait on the other's page-table locks.
  bool wait_for(std::size_t end) {
    for (;;) {
      const std::uint32_t seen = progress.load(std::memory_order_acquire);
      if (filled.load(std::memory_order_relaxed) >= end) return true;
      if (!thread.joinable() || gave_up.load(std::memory_order_relaxed)) return false;
      progress.wait(seen, std::memory_order_acquire);
    }
  }

  void fill() {
    for (;;) {
      const std::size_t seen = wanted.load(std::memory_order_acquire);
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t to = target(seen);
      const std::size_t from = filled.load(std::memory_order_relaxed);
      if (from < to) {
        const std::size_t next = std::min(to, from + step);
        const bool in = bring_in(base, from, next);
        if (in)
          raise_to(filled, next);
        else
          gave_up.store(true, std::memory_order_relaxed);  // refused: the owner brings its own in
        progress.fetch_add(1, std::memory_order_release);
        progress.notify_one();
        if (!in) return;
        continue;
      }
      wanted.wait(seen, std::memory_order_acquire);
    }
  }

  char* base = nullptr;                // of `reservation` bytes
  std::atomic<std::size_t> wanted{0};  // how far the owner's writes have come
  std::atomic<std::size_t> filled{0};  // the first bytes whose pages are in memory
  std::atomic<std::uint32_t> progress{0};  // raised at each step done, or given up
  std::atomic<bool> gave_up{false};
  std::atomic<bool> stop{false};
  std::thread thread;
};

void byte_buffer::release() {
  const std::size_t mapped = filler_ != nullptr ? reservation : capacity_;
  delete filler_;  // before the memory it works on goes
  filler_ = nullptr;
  if (data_ != nullptr) ::munmap(data_, mapped);
  data_ = nullptr;
  size_ = capacity_ = resident_ = 0;
}

// An anonymous mapping, moved by mremap as it grows: the page tables move, the bytes do not.
// Doubling keeps the moves few; once large, the buffer moves into a reservation in which it
// grows without moving until the reservation is full, and a thread of its own brings in its
// pages ahead. Pages past the end are not touched until written, except those brought in ahead.
char* byte_buffer::room(std::size_t n) {
  if (capacity_ - size_ < n) grow(n);
  if (capacity_ < bring_in_from) return data_ + size_;
  const std::size_t needed = size_ + std::min(n, step);  // what the next writes reach
  if (filler_ != nullptr && needed > resident_) {
    filler_->want(size_);
    if (filler_->wait_for(needed)) resident_ = filler_->filled.load(std::memory_order_relaxed);
  } else if (filler_ != nullptr) {
    filler_->want(size_);
  }
  if (needed > resident_) {
    // No filling thread (or it stopped): the owner brings in what it writes next. Refused: the
    // writes fault the pages in instead, and the system is not asked again until the buffer
    // grows.
    const std::size_t from = std::max(resident_, size_ / page * page);
    const std::size_t to = std::min(capacity_, step_rounded(needed));
    resident_ = bring_in(data_, from, to) ? to : capacity_;
    if (filler_ != nullptr) raise_to(filler_->filled, resident_);
  }
  return data_ + size_;
}

void byte_buffer::grow(std::size_t n) {
  if (n > SIZE_MAX / 4 - size_) throw std::bad_alloc();
  const std::size_t want = page_rounded(std::max({size_ + n, capacity_ * 2, first_capacity}));
  if (filler_ != nullptr && want <= reservation) {
    capacity_ = want;  // within the reservation: nothing moves
    return;
  }
  if (filler_ == nullptr && want >= bring_in_from && want <= reservation) {
    auto filler = std::make_unique<page_filler>();  // had before anything moves
    void* p = reserved(data_, size_, capacity_);
    if (p != MAP_FAILED) {
      if (!grow_by_moving_pages) resident_ = std::min(resident_, size_);  // only the bytes came
      data_ = static_cast<char*>(p);
      capacity_ = want;
      filler->start(data_, resident_);
      filler_ = filler.release();
      return;
    }
  }
  // Small, past a full reservation, or no reservation to be had: the pages move, so the thread
  // is ended first, and the owner brings them in from now on.
  const std::size_t mapped = filler_ != nullptr ? reservation : capacity_;
  delete filler_;
  filler_ = nullptr;
  void* p = data_ == nullptr ? map_pages(want) : grown(data_, size_, mapped, want);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (!grow_by_moving_pages) resident_ = std::min(resident_, size_);  // only the bytes came
  data_ = static_cast<char*>(p);
  capacity_ = want;
}

}  // namespace vf
