#pragma once
// Waiting on the server's sockets: for one to be ready, or for bytes beside the stop signal.

#include <boost/beast/core/error.hpp>

#include "http/server_names.hpp"
#include "http/server_stop.hpp"

namespace vf::server_detail {

// Waits until `fd` is ready for `events` (or has an error or hang-up to report); false when
// `timeout` passed first.
bool wait_ready(int fd, short events, milliseconds timeout);

// Waits until `fd` has bytes to read (or an error or hang-up to report) or `stop` is raised;
// false when `timeout` passed first. Which of the two came is for the caller to ask `stop`.
// A `timeout` of milliseconds::max() waits without a limit.
bool wait_readable_or_stop(int fd, const stop_signal& stop, milliseconds timeout);

// Whether `fd` has bytes to read now (or an error or hang-up to report).
bool readable_now(int fd);

// errno as an error code.
beast::error_code last_error();

}  // namespace vf::server_detail
