#pragma once
// Writing answers on a served connection: the head as Beast writes it, with the Date (formatted
// at most once a second on each connection's thread) and the security fields; the body from
// memory, in pieces, or from a file.

#include "http/connection_stream.hpp"
#include "http/message.hpp"

namespace vf::server_detail {

// How the answer ends the connection or keeps it. Beast leaves the keep-alive token out of an
// HTTP/1.1 answer, where it is the default; an HTTP/1.0 client keeps the connection only when
// the answer names it, and would otherwise wait for a close that ends a body it cannot frame.
struct persistence {
  bool keep_alive = false;
  bool http10_client = false;
};

// Writes one answer; false when the connection cannot go on.
bool write_response(connection_stream& sock, response& res, bool head, persistence keep);

}  // namespace vf::server_detail
