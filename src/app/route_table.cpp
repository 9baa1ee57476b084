#include "app/route_table.hpp"

#include "app/cross_site.hpp"

namespace vf {

namespace {

constexpr route routes[] = {
    {"index", "GET", "/", false, true, nullptr},
    {"run", "POST", "/run", false, false, refuse_cross_site_post},
    {"download_file", "GET", "/files/", true, true, refuse_cross_site_fetch},
    {"open_file", "GET", "/open/", true, false, refuse_cross_site_fetch},
};

}  // namespace

std::span<const route> route_table() { return routes; }

}  // namespace vf
