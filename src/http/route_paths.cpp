#include "http/route_paths.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <stdexcept>

namespace vf {

namespace {

constexpr route_path routes[] = {
    {"index", "GET", "/", false, true, cross_site_guard::none},
    {"run", "POST", "/run", false, false, cross_site_guard::post},
    {"download_file", "GET", "/files/", true, true, cross_site_guard::fetch},
    {"open_file", "GET", "/open/", true, false, cross_site_guard::fetch},
};

// Path characters that stay as they are in a link; "/" separates segments of deeper names.
constexpr auto link_chars = boost::urls::pchars + '/';

}  // namespace

std::span<const route_path> route_paths() { return routes; }

void check_route_table(std::span<const route_path> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (table[i].name == table[j].name)
        throw std::invalid_argument("two routes named " + std::string(table[i].name));
      if (table[i].method == table[j].method && table[i].path == table[j].path)
        throw std::invalid_argument("two routes for " + std::string(table[i].method) + " " +
                                    std::string(table[i].path));
    }
  }
}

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
