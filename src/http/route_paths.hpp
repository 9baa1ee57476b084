#pragma once
// Addresses built from route names, shared by the route table and the page's links.

#include <string>
#include <string_view>

namespace vf {

struct route_path {
  std::string_view name;    // the handler's name: "index", "run", "download_file", "open_file"
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // the exact path, or the prefix before `filename`
  bool takes_filename;      // the rest of the path is the (non-empty) `filename` argument
  bool answers_head;        // a GET route whose handler changes nothing, so HEAD may ask it
};

// The four routes, in the order they are registered.
const route_path* route_paths_begin();
const route_path* route_paths_end();

// The root-relative address of a route; `filename` is percent-encoded as a URL path.
// Throws std::invalid_argument for an unknown route name.
std::string url_for(std::string_view route_name, std::string_view filename = {});

}  // namespace vf
