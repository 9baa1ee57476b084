#pragma once
// The process's descriptor limit lowered for a test: no descriptor above the lowest free one
// can be made while it holds, as when a process has used up its descriptors.

#include <sys/resource.h>
#include <unistd.h>

namespace vf::test {

class no_descriptor_left {
 public:
  no_descriptor_left() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int lowest_free = ::dup(0);
    if (lowest_free < 0) return;
    ::close(lowest_free);
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
  }
  ~no_descriptor_left() { restore(); }
  no_descriptor_left(const no_descriptor_left&) = delete;
  no_descriptor_left& operator=(const no_descriptor_left&) = delete;

  // Whether the limit was lowered (and is not yet put back).
  bool lowered() const { return lowered_; }
  // Puts the limit back, before the end of the scope where the test needs descriptors again.
  void restore() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

}  // namespace vf::test
