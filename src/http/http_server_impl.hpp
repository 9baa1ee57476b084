#pragma once
// What an http_server holds, shared by its listener (http_listener.cpp) and its accept loop and
// stop (http_server.cpp), and kept alive by each served connection.

#include <cstdint>
#include <memory>

#include "http/http_server.hpp"
#include "http/server_names.hpp"
#include "http/server_stop.hpp"

namespace vf {

struct http_server::impl {
  server_detail::asio::io_context io;
  server_detail::tcp::acceptor acceptor{io};
  std::shared_ptr<const router> routes;
  server_options options;
  std::uint16_t port = 0;
  server_detail::stop_signal stop;
  std::shared_ptr<server_detail::requests_in_progress> busy =
      std::make_shared<server_detail::requests_in_progress>();
};

}  // namespace vf
