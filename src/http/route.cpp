#include "http/route.hpp"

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
  if (!route_->takes_filename) return;
  // Room for every byte escaped, then cut to what was written.
  const std::size_t path = out.size();
  out.resize(path + 3 * filename.size());
  char* at = out.data() + path;
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : filename) {
    if (link_chars(c)) {
      *at++ = c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      *at++ = '%';
      *at++ = hex[b >> 4];
      *at++ = hex[b & 15];
    }
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

void route_links::write_encoded(std::string& out, std::string_view encoded_name) const {
  out.assign(route_->path);
  if (route_->takes_filename) out.append(encoded_name);
}

void encode_link_name(std::string& out, std::string_view filename) {
  static constexpr route bare{"", "", "", true, false, nullptr};
  route_links(std::span<const route>(&bare, 1), "").write(out, filename);
}

}  // namespace vf
