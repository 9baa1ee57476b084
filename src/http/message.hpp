#pragma once
// Plain request and response values. The server turns Beast messages into these and back, so
// handlers never see Beast and are tested without sockets.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"

namespace vf {

struct header_field {
  std::string name;  // as sent; compared case-insensitively
  std::string value;
};

struct request {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string target;  // the request target as sent
  std::string path;    // the target's path, filled in by the router: escapes of unreserved
                       // characters decoded, others still percent-encoded
  std::vector<header_field> headers;
  std::string body;
  std::string filename;  // the decoded rest of the path, filled in by the router

  // The first header of that name, or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A part of an open file to send after the headers, streamed without reading it into memory.
struct file_part {
  unique_fd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A body sent as a list of pieces, in order, without joining them: each views memory that
// `held` keeps alive (a page around a long log that is not copied into it).
struct piece_body {
  std::shared_ptr<const void> held;
  std::vector<std::string_view> pieces;

  std::size_t size() const;
  std::string joined() const;  // for tests and the few who need one text
};

struct response {
  int status = 200;
  std::vector<header_field> headers;
  std::string body;
  std::optional<file_part> file;     // when set, sent as the body instead of `body`
  std::optional<piece_body> pieces;  // when set, sent as the body instead of `body`

  response& set(std::string name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
};

// A plain-text answer with the given status.
response text_response(int status, std::string body);
// An HTML page in UTF-8 with status 200.
response html_response(std::string body);
response html_response(piece_body body);
// The standard error answers, with short plain-text bodies that carry no details: a sentence
// in the page's language, as the window shows them as pages, then the status line's code and
// reason for whoever needs them.
response bad_request(std::string_view reason = {});  // `reason`: one line for the sender
response content_too_large();                        // 413: a body or a chunk past max_body_bytes
response header_fields_too_large();                  // 431: a head past max_header_bytes
response not_found();
response method_not_allowed(std::string allow);  // `allow`: the Allow header's value
response request_timeout();                      // 408: a request not read within its time
response internal_error();
response coding_not_implemented();  // 501: a transfer coding besides chunked

// 302 Found with the given Location.
response redirect_response(std::string location);

}  // namespace vf
