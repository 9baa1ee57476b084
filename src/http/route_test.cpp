#include "http/route.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vf {
namespace {

constexpr route table[] = {
    {"index", "GET", "/", false, true, nullptr},
    {"download_file", "GET", "/files/", true, true, nullptr},
};

// The addresses of a file route for names that need escaping and names that do not, built one
// after another in one buffer (a long name before a short one), each the same as url_for's.
TEST(RouteLinks, GiveUrlForsAddressesNameAfterName) {
  const struct {
    std::string name;
    const char* address;
  } cases[] = {
      {"a b.pro", "/files/a%20b.pro"},
      {"sub/inner.pro", "/files/sub/inner.pro"},
      {"100%?#.pro", "/files/100%25%3F%23.pro"},
      {"песня.pro", "/files/%D0%BF%D0%B5%D1%81%D0%BD%D1%8F.pro"},
      {"a\xff\"<>\\.pro", "/files/a%FF%22%3C%3E%5C.pro"},
      {"x:@!$&'()*+,;=-._~", "/files/x:@!$&'()*+,;=-._~"},
      {std::string("nul\0byte", 8), "/files/nul%00byte"},
      {"s", "/files/s"},
  };
  const route_links links(table, "download_file");
  std::string out = "left over from before", encoded = "and here";
  for (const auto& c : cases) {
    links.write(out, c.name);
    EXPECT_EQ(out, c.address) << c.name;
    EXPECT_EQ(url_for(table, "download_file", c.name), c.address) << c.name;
    encode_link_name(encoded, c.name);
    out = "left over";
    links.write_encoded(out, encoded);
    EXPECT_EQ(out, c.address) << c.name << ", encoded once";
  }
  route_links(table, "index").write_encoded(out, "ignored");
  EXPECT_EQ(out, "/");
  route_links(table, "index").write(out);
  EXPECT_EQ(out, "/");
  EXPECT_THROW(route_links(table, "missing"), std::invalid_argument);
}

}  // namespace
}  // namespace vf
