#pragma once
// The program's routes, each defined once: its name, method, path and guard. The router matches
// requests against them; the handlers build their links and redirects from them.

#include <span>

#include "http/route.hpp"

namespace vf {

// The four routes, in the order they are matched: "index", "run", "download_file" and
// "open_file", the names app/routes.cpp binds its handlers to.
std::span<const route> route_table();

}  // namespace vf
