#pragma once
// A mutex, its scoped lock and a condition to wait on, that clang's thread-safety analysis
// (-Wthread-safety, on in the clang stage: scripts/check-libcxx-build.sh) checks: a member
// declared VF_GUARDED_BY(m) is read and written only with `m` held, a function declared
// VF_REQUIRES(m) is called only with it held, and the compiler refuses code that does
// otherwise. Other compilers read the annotations as nothing.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VF_THREAD_ANNOTATION(x)
#endif

// A type whose objects are a capability (a mutex).
#define VF_CAPABILITY(name) VF_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a capability from construction to destruction.
#define VF_SCOPED_CAPABILITY VF_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the mutex held.
#define VF_GUARDED_BY(m) VF_THREAD_ANNOTATION(guarded_by(m))
// A pointer member whose pointee is read and written only with the mutex held.
#define VF_PT_GUARDED_BY(m) VF_THREAD_ANNOTATION(pt_guarded_by(m))
// A function called only with the mutexes held, which it leaves held.
#define VF_REQUIRES(...) VF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the mutexes (or, on a lock, the one it holds) and returns holding them.
#define VF_ACQUIRE(...) VF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that gives the mutexes (or, on a lock, the one it holds) up.
#define VF_RELEASE(...) VF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function called only without the mutexes held (it takes them itself).
#define VF_EXCLUDES(...) VF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace vf {

class condition;

// std::mutex, annotated. Not recursive.
class VF_CAPABILITY("mutex") mutex {
 public:
  void lock() VF_ACQUIRE() { m_.lock(); }
  void unlock() VF_RELEASE() { m_.unlock(); }

 private:
  friend class condition;
  std::mutex m_;
};

// Holds `m` from its construction to its destruction; unlock() and lock() give it up and take
// it again in between.
class VF_SCOPED_CAPABILITY mutex_lock {
 public:
  explicit mutex_lock(mutex& m) VF_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~mutex_lock() VF_RELEASE() {
    if (held_) m_.unlock();
  }
  mutex_lock(const mutex_lock&) = delete;
  mutex_lock& operator=(const mutex_lock&) = delete;

  void unlock() VF_RELEASE() {
    m_.unlock();
    held_ = false;
  }
  void lock() VF_ACQUIRE() {
    m_.lock();
    held_ = true;
  }

 private:
  mutex& m_;
  bool held_ = true;
};

// std::condition_variable over a vf::mutex. A wait returns also without a notification, so a
// caller waits in a loop over what it waits for, the mutex held:
//   while (queue_.empty()) changed_.wait(mutex_);
class condition {
 public:
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

  // Gives `m` up until notified, and takes it again before it returns.
  void wait(mutex& m) VF_REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();  // still held, by the caller
  }

  // The same, up to `until`: false once that time has come.
  template <class Clock, class Duration>
  bool wait_until(mutex& m, const std::chrono::time_point<Clock, Duration>& until) VF_REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    const bool in_time = cv_.wait_until(lock, until) == std::cv_status::no_timeout;
    lock.release();
    return in_time;
  }

 private:
  std::condition_variable cv_;
};

}  // namespace vf
