#include "http/route.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <stdexcept>

namespace vf {

namespace {

// Path characters that stay as they are in a link; "/" separates segments of deeper names.
constexpr auto link_chars = boost::urls::pchars + '/';

// Appends `filename` to `out` with each byte outside link_chars percent-escaped, written
// straight into the string's memory, which is reused.
void append_link_name(std::string& out, std::string_view filename) {
  const std::size_t at = out.size(), most = 3 * filename.size();
  out.resize(at + most);
  out.resize(at + boost::urls::encode(out.data() + at, most, filename, link_chars));
}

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
  std::string url;
  route_links(table, route_name).write(url, filename);
  return url;
}

route_links::route_links(std::span<const route> table, std::string_view route_name)
    : route_(nullptr) {
  for (const auto& r : table)
    if (r.name == route_name) {
      route_ = &r;
      return;
    }
  throw std::invalid_argument("unknown route " + std::string(route_name));
}

void route_links::write(std::string& out, std::string_view filename) const {
  out.assign(route_->path);
  if (route_->takes_filename) append_link_name(out, filename);
}

void route_links::write_encoded(std::string& out, std::string_view encoded_name) const {
  out.assign(route_->path);
  if (route_->takes_filename) out.append(encoded_name);
}

void encode_link_name(std::string& out, std::string_view filename) {
  out.clear();
  append_link_name(out, filename);
}

}  // namespace vf
