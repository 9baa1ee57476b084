#pragma once
// The names the server's own files share: Beast and Asio as they call them, and the clock their
// deadlines are on. Included by the server's files alone (the only ones that know Beast).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

namespace vf::server_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace vf::server_detail
