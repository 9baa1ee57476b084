#include "http/route.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <stdexcept>

namespace vf {

namespace {

// Path characters that stay as they are in a link; "/" separates segments of deeper names.
constexpr auto link_chars = boost::urls::pchars + '/';

}  // namespace

void check_route_table(std::span<const route> table) {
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

std::string url_for(std::span<const route> table, std::string_view route_name,
                    std::string_view filename) {
  for (const auto& r : table) {
    if (r.name != route_name) continue;
    std::string url(r.path);
    if (r.takes_filename) url += boost::urls::encode(filename, link_chars);
    return url;
  }
  throw std::invalid_argument("unknown route " + std::string(route_name));
}

}  // namespace vf
