// The recent-file card's links, for any non-empty file name. The page renders its download and
// open links as url_for gives them, HTML-escaped in href. Each such address, sent as a request
// target, reaches its route through the router, which decodes the rest of the path into
// `filename`, and that is exactly the name again, UTF-8 or not. The page itself stays UTF-8
// whatever bytes the name holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/route_table.hpp"
#include "check.hpp"
#include "http/router.hpp"
#include "support/html_text.hpp"
#include "utf8_model.hpp"
#include "web/page.hpp"

namespace {

using vf::fuzz::check;

constexpr std::uint16_t port = 5050;

struct seen_request {
  std::string route;
  std::string filename;
};
std::optional<seen_request> seen;

// The route table with handlers that only note what reached them.
const vf::router& routes() {
  static const vf::router r = [] {
    vf::router table("card link key", vf::route_table());
    for (const char* name : {"index", "run", "download_file", "open_file"}) {
      table.add(name, [name](const vf::request& req, vf::flash_queue&) {
        seen = seen_request{name, req.filename};
        return vf::text_response(200, "ok\n");
      });
    }
    return table;
  }();
  return r;
}

// The href of the card's link that follows `from` in the page, unescaped; `from` moves past it.
std::optional<std::string> next_card_href(std::string_view html, std::size_t& from) {
  constexpr std::string_view anchor = "<a class=\"btn\" href=\"";
  const std::size_t start = html.find(anchor, from);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t value = start + anchor.size();
  const std::size_t end = html.find('"', value);
  if (end == std::string_view::npos) return std::nullopt;
  from = end;
  return vf::test::html_unescape(html.substr(value, end - value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (name.empty()) return 0;  // a listed file always has a name; "/files/" alone is no file

  vf::page_context ctx;
  ctx.routes = vf::route_table();
  ctx.title = "Versefold";
  ctx.form = vf::default_form("/srv/versefold/output");
  ctx.files.push_back({name, "1.5", "2024-03-01 12:00"});
  vf::flash_queue no_flashes("card link key");
  const std::string html = vf::render_page(ctx, no_flashes);
  std::size_t at = html.find("<div class=\"file-item\">");
  check(at != std::string::npos, "the page shows the file's card");
  check(vf::fuzz::valid_utf8(html), "the page is UTF-8 whatever the name holds");

  for (const char* route : {"download_file", "open_file"}) {
    const std::string url = vf::url_for(vf::route_table(), route, name);
    const auto href = next_card_href(html, at);
    check(href && *href == url, "the card's link is the route's address for the name");

    vf::request req;
    req.method = "GET";
    req.target = url;
    req.headers.push_back({"Host", "127.0.0.1:" + std::to_string(port)});
    seen.reset();
    const vf::response res = routes().dispatch(req, port);
    check(res.status == 200 && seen.has_value() && seen->route == route,
          "the link reaches its own route");
    check(seen->filename == name, "the router decodes the link back to the name");
  }
  return 0;
}
