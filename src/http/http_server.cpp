#include "http/http_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "http/accept_backoff.hpp"
#include "http/answer_writing.hpp"
#include "http/connection_stream.hpp"
#include "http/http_server_impl.hpp"
#include "http/request_reading.hpp"
#include "http/socket_wait.hpp"
#include "platform/socket.hpp"

namespace vf {

using namespace server_detail;

namespace {

// The most connections taken from the listener's queue at once before their threads start.
constexpr std::size_t max_accept_batch = 64;

// Every call on the socket is made not to wait (MSG_DONTWAIT, and a file is sent with the
// socket made non-blocking for it), and waits instead with a poll that has a time limit and,
// where a read waits, watches the server's stop beside it.
void prepare_connection_socket(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  forbid_sigpipe_on_socket(fd);
}

// Answers a connection that may not be served with 403 and closes it, on the accepting thread:
// the answer gets what one send takes at once (a fresh connection's buffer holds it whole) and
// is never waited for, so a refused peer holds neither a thread nor the accepting one.
void refuse_at_once(tcp::socket& sock) {
  connection_stream stream(sock.native_handle(), milliseconds{0});
  try {
    response res = forbidden_account();
    write_response(stream, res, false, {});
  } catch (const std::exception&) {
    // Nothing more is owed to a peer that is refused.
  }
  beast::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  sock.close(ignored);
}

// Whether accept failed because descriptors or memory ran out, which only time can cure.
bool out_of_resources(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

http_server::http_server(std::shared_ptr<impl> p) : impl_(std::move(p)) {}
http_server::~http_server() = default;

std::uint16_t http_server::port() const { return impl_->port; }

void http_server::serve() {
  milliseconds backoff = accept_backoff_first;
  // Counted from here, on the accepting thread, so that a stop that comes before the
  // connection's thread reads it still waits for its request.
  const auto start_connection = [this](tcp::socket sock) {
    request_in_progress first_request(*impl_->busy);
    try {
      connection_context c{impl_->routes, impl_->options.timeouts, impl_->port, impl_->busy,
                           &impl_->stop};
      std::thread(serve_connection, std::move(sock), std::shared_ptr<void>(impl_), std::move(c),
                  std::move(first_request))
          .detach();
    } catch (const std::exception& e) {
      // No thread, or no memory for its state, could be had for it: the connection is closed
      // and the server goes on.
      std::fprintf(stderr, "versefold-web: cannot serve a connection: %s\n", e.what());
    }
  };
  std::vector<tcp::socket> refused;
  const int listener = impl_->acceptor.native_handle();
  bool last_batch = false;
  while (!last_batch) {
    // Waits for a connection or the stop. Once stopped, the connections already waiting are
    // taken as one last batch, so that a request sent as the window closes is not dropped.
    if (!wait_readable_or_stop(listener, impl_->stop, milliseconds::max())) continue;
    last_batch = impl_->stop.raised();
    // Then whatever is already waiting, up to a batch: each is judged here, before it costs a
    // thread. An own connection gets its thread at once, before the next is judged, and the
    // batch's refusals are answered after, so a flood of refused connections queued before the
    // owner's delays them by no more than their judging.
    bool exhausted = false;
    for (std::size_t n = 0; n < max_accept_batch; ++n) {
      beast::error_code ec;
      tcp::socket sock{impl_->io};
      impl_->acceptor.accept(sock, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
        last_batch = true;
        break;
      }
      if (out_of_resources(ec)) {
        exhausted = true;
        break;
      }
      if (ec) continue;  // a connection that failed before it was accepted
      sock.set_option(tcp::no_delay(true), ec);
      prepare_connection_socket(sock.native_handle());
      const bool may = !impl_->options.peers ||
                       may_serve(impl_->options.peers->of_connection(sock.native_handle()));
      if (may)
        start_connection(std::move(sock));
      else
        refused.push_back(std::move(sock));
    }
    for (auto& sock : refused) refuse_at_once(sock);
    refused.clear();
    if (exhausted && !last_batch) {
      // The waiting connection stays queued until a descriptor is free again.
      wait_readable_or_stop(impl_->stop.fd(), impl_->stop, backoff);
      backoff = next_accept_backoff(backoff);
    } else {
      backoff = accept_backoff_first;
    }
  }
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

void http_server::wait_idle() const { impl_->busy->wait_idle(); }

bool http_server::wait_idle_for(std::chrono::milliseconds patience) const {
  return impl_->busy->wait_idle(patience);
}

// The acceptor belongs to the thread in serve() and is never touched from here: stop() raises
// the signal that serve() and every connection thread wait on beside their sockets.
void http_server::stop() noexcept { impl_->stop.raise(); }

}  // namespace vf
