#include "http/route_paths.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <stdexcept>

namespace vf {

namespace {

constexpr route_path routes[] = {
    {"index", "GET", "/", false, true},
    {"run", "POST", "/run", false, false},
    {"download_file", "GET", "/files/", true, true},
    {"open_file", "GET", "/open/", true, false},
};

// Path characters that stay as they are in a link; "/" separates segments of deeper names.
constexpr auto link_chars = boost::urls::pchars + '/';

}  // namespace

const route_path* route_paths_begin() { return std::begin(routes); }
const route_path* route_paths_end() { return std::end(routes); }

std::string url_for(std::string_view route_name, std::string_view filename) {
  for (const auto& r : routes) {
    if (r.name != route_name) continue;
    std::string url(r.path);
    if (r.takes_filename) url += boost::urls::encode(filename, link_chars);
    return url;
  }
  throw std::invalid_argument("unknown route " + std::string(route_name));
}

}  // namespace vf
