#pragma once
// How long the server's accept waits before trying again when the process or the system is out
// of descriptors or memory, which only time can cure: the first wait is short, each failure in
// a row doubles it, up to a cap, so that a lasting shortage costs no processor time and service
// resumes within the cap once descriptors are free.

#include <algorithm>
#include <chrono>

namespace vf {

inline constexpr std::chrono::milliseconds accept_backoff_first{10};
inline constexpr std::chrono::milliseconds accept_backoff_last{500};

// The wait after one that lasted `previous`.
constexpr std::chrono::milliseconds next_accept_backoff(std::chrono::milliseconds previous) {
  return std::min(previous * 2, accept_backoff_last);
}

}  // namespace vf
