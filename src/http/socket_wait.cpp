#include "http/socket_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace vf::server_detail {

bool wait_ready(int fd, short events, milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - clock_type::now());
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the read or write report what is wrong
  }
}

bool wait_readable_or_stop(int fd, const stop_signal& stop, milliseconds timeout) {
  const bool forever = timeout == milliseconds::max();
  const auto deadline = forever ? clock_type::time_point::max() : clock_type::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - clock_type::now());
    std::array<pollfd, 2> p{pollfd{fd, POLLIN, 0}, pollfd{stop.fd(), POLLIN, 0}};
    const int limit =
        forever ? -1 : static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, INT_MAX));
    int n = ::poll(p.data(), p.size(), limit);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the read report what is wrong
  }
}

bool readable_now(int fd) { return wait_ready(fd, POLLIN, milliseconds{0}); }

beast::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace vf::server_detail
