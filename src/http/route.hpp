#pragma once
// A route of a table: what the router matches a request against, and the addresses built from
// it for links. The table itself belongs to the program that serves it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace vf {

// A check a route makes once it matched and before its handler runs: the answer that refuses
// the request, or nothing to let it through. Called on the serving threads; keeps no state.
using route_guard = std::optional<response> (*)(const request& req);

struct route {
  std::string_view name;    // the handler's name, unique in the table
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // the exact path, or the prefix before `filename`
  bool takes_filename;      // the rest of the path is the (non-empty) `filename` argument
  bool answers_head;        // a GET route whose handler changes nothing, so HEAD may ask it
  route_guard guard;        // nothing: every request that matches reaches the handler
};

// Throws std::invalid_argument when two routes of `table` share a name, or a method and a path.
void check_route_table(std::span<const route> table);

// The root-relative address of the route of `table` named `route_name`; `filename` is
// percent-encoded as a URL path. Throws std::invalid_argument for a name the table lacks.
std::string url_for(std::span<const route> table, std::string_view route_name,
                    std::string_view filename = {});

// The addresses of one route of a table for many file names, the route looked up once: each
// the same as url_for's for that route and name. Keeps a view of the table's path, so the
// table must outlive it.
class route_links {
 public:
  // Throws std::invalid_argument for a name the table lacks.
  route_links(std::span<const route> table, std::string_view route_name);

  // Writes the address for `filename` over `out` (whose memory is reused).
  void write(std::string& out, std::string_view filename = {}) const;
  // The same, for a name already encoded by encode_link_name, so that the links of several
  // routes to one name encode it once.
  void write_encoded(std::string& out, std::string_view encoded_name) const;

 private:
  const route* route_;
};

// Writes over `out` the file name as a link carries it after a file route's path: percent-encoded
// as a URL path, "/" kept.
void encode_link_name(std::string& out, std::string_view filename);

}  // namespace vf
