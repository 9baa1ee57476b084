#pragma once
// The program's routes, each defined once: its name, method, path and cross-site guard, and the
// addresses built from them for the page's links.

#include <span>
#include <string>
#include <string_view>

namespace vf {

// Which cross-site check a route needs before its handler runs.
enum class cross_site_guard { none, post, fetch };

struct route_path {
  std::string_view name;    // the handler's name: "index", "run", "download_file", "open_file"
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // the exact path, or the prefix before `filename`
  bool takes_filename;      // the rest of the path is the (non-empty) `filename` argument
  bool answers_head;        // a GET route whose handler changes nothing, so HEAD may ask it
  cross_site_guard guard;
};

// The four routes, in the order they are matched.
std::span<const route_path> route_paths();

// Throws std::invalid_argument when two routes of `table` share a name, or a method and a path.
void check_route_table(std::span<const route_path> table);

// The root-relative address of a route; `filename` is percent-encoded as a URL path.
// Throws std::invalid_argument for an unknown route name.
std::string url_for(std::string_view route_name, std::string_view filename = {});

}  // namespace vf
