#pragma once
// A served connection's socket as a Beast stream, with its read deadline and the stop beside it.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstdint>

#include "http/server_names.hpp"
#include "http/server_stop.hpp"
#include "http/socket_wait.hpp"
#include "platform/socket.hpp"

namespace vf::server_detail {

// What a request's reads wait for once the server stops: a head not yet in is not waited for
// at all (the connection closes without a word), and the rest of a body whose head is in at
// most this long, so that a half-sent request never holds a program whose window has gone.
inline constexpr milliseconds body_wait_after_stop{2000};

// The connection's socket as a Beast stream: reads end at an absolute deadline, writes give up
// after a stall of `send_stall` without progress. Once `stop` is raised a read that would wait
// gives up at once while a head is read, and waits at most body_wait_after_stop for a body.
// Belongs to the connection's thread.
class connection_stream {
 public:
  connection_stream(int fd, milliseconds send_stall, const stop_signal* stop = nullptr)
      : fd_(fd), send_stall_(send_stall), stop_(stop) {}

  int fd() const { return fd_; }
  // Starts a request's head: reads end at `t`.
  void start_head(clock_type::time_point t) {
    read_deadline_ = t;
    reading_body_ = false;
  }
  // The head is in: its body is read to the same deadline.
  void start_body() { reading_body_ = true; }
  // Whether a read gave up because the server stopped while a head was read.
  bool cut_by_stop() const { return cut_by_stop_; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    auto b = first_non_empty<asio::mutable_buffer>(buffers);
    ec = {};
    if (b.size() == 0) return 0;
    std::size_t n = transfer([&] { return ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT); },
                             [&] { return wait_readable(); }, ec);
    if (!ec && n == 0) ec = asio::error::eof;
    return n;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return read_some(buffers, ec); });
  }

  // Sends as much of the whole sequence as one system call takes (its first
  // max_gathered_parts non-empty buffers), so a header and its body leave together.
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    std::array<iovec, max_gathered_parts> parts;
    int count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && count < max_gathered_parts; ++it) {
      asio::const_buffer b(*it);
      if (b.size() > 0) parts[count++] = iovec{const_cast<void*>(b.data()), b.size()};
    }
    ec = {};
    if (count == 0) return 0;
    // An error here is mostly EPIPE or ECONNRESET: the client went away.
    return transfer([&] { return send_gathered(fd_, parts.data(), count); },
                    [&] { return wait_writable(); }, ec);
  }

  // Sends up to `length` bytes of `file` from `offset`, as the system allows best; 0 when the
  // file ends first.
  std::size_t write_file_some(int file, std::uint64_t offset, std::uint64_t length,
                              beast::error_code& ec) {
    ec = {};
    return transfer([&] { return send_file_some(fd_, file, offset, length); },
                    [&] { return wait_writable(); }, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return write_some(buffers, ec); });
  }

  // Waits for room to send; false after a stall of `send_stall`.
  bool wait_writable() const { return wait_ready(fd_, POLLOUT, send_stall_); }

 private:
  // Waits for bytes to read until the read deadline; false when it passed, or when the server
  // stops while a head is read.
  bool wait_readable() {
    for (;;) {
      if (stop_ != nullptr && stop_->raised()) {
        if (!reading_body_) return !(cut_by_stop_ = true);
        read_deadline_ = std::min(read_deadline_, clock_type::now() + body_wait_after_stop);
      }
      const auto left = std::chrono::ceil<milliseconds>(read_deadline_ - clock_type::now());
      if (left.count() <= 0) return false;
      if (stop_ == nullptr || stop_->raised()) return wait_ready(fd_, POLLIN, left);
      if (!wait_readable_or_stop(fd_, *stop_, left)) return false;
      if (!stop_->raised() || readable_now(fd_)) return true;
    }
  }

  // Runs `op` (one recv or send) until it moves bytes or fails; when the socket is not ready,
  // `wait` waits for it and gives false once the time allowed has passed.
  template <class Op, class Wait>
  static std::size_t transfer(Op op, Wait wait, beast::error_code& ec) {
    for (;;) {
      ssize_t n = op();
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = last_error();
        return 0;
      }
      if (!wait()) {
        ec = asio::error::timed_out;
        return 0;
      }
    }
  }

  template <class Call>
  static std::size_t or_throw(Call call) {
    beast::error_code ec;
    std::size_t n = call(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffer, class Buffers>
  static Buffer first_non_empty(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return {};
  }

  int fd_;
  milliseconds send_stall_;
  const stop_signal* stop_;
  clock_type::time_point read_deadline_{};
  bool reading_body_ = false;
  bool cut_by_stop_ = false;
};

}  // namespace vf::server_detail
