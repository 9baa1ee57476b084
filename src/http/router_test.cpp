#include "http/router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/route_table.hpp"

namespace vf {
namespace {

constexpr std::uint16_t port = 5050;

// A router over the program's own route table whose handlers note what reached them.
class Router : public testing::Test {
 protected:
  Router() {
    for (const char* name : {"index", "run", "download_file", "open_file"}) {
      routes_.add(name, [this, name](const request& req, flash_queue& f) {
        reached_ = name;
        filename_ = req.filename;
        if (req.body == "throw") throw std::runtime_error("boom");
        push_flash(f, "handled");
        return text_response(200, "ok\n");
      });
    }
  }

  response dispatch(std::string method, std::string target, std::vector<header_field> headers,
                    std::string body = {}) {
    request req;
    req.method = std::move(method);
    req.target = std::move(target);
    req.headers = std::move(headers);
    req.body = std::move(body);
    return routes_.dispatch(std::move(req), port);
  }

  router routes_{"key", route_table()};
  std::optional<std::string> reached_;
  std::string filename_;
};

struct routing_case {
  const char* what;
  std::string method;
  std::string target;
  std::vector<header_field> headers;
  int status;
  std::optional<std::string> reached;  // the handler that ran, if any
  std::string filename = {};
  std::optional<std::string> allow = {};
};

const header_field own_host{"Host", "127.0.0.1:5050"};

TEST_F(Router, AnswersEachRequestAsTheTableSays) {
  // clang-format off
  const std::vector<routing_case> cases = {
      // Host
      {"own address", "GET", "/", {own_host}, 200, "index"},
      {"localhost in any case", "GET", "/", {{"host", "LocalHost:5050"}}, 200, "index"},
      {"IPv6 loopback", "GET", "/", {{"Host", "[::1]:5050"}}, 200, "index"},
      {"another IPv6 address", "GET", "/", {{"Host", "[::2]:5050"}}, 403, {}},
      {"another server", "GET", "/", {{"Host", "example.com:5050"}}, 403, {}},
      {"another port", "GET", "/", {{"Host", "127.0.0.1:80"}}, 403, {}},
      {"no port", "GET", "/", {{"Host", "127.0.0.1"}}, 403, {}},
      {"no Host at all", "GET", "/", {}, 403, {}},
      {"two Hosts", "GET", "/", {own_host, own_host}, 400, {}},
      {"absolute form names the server", "POST", "http://127.0.0.1:5050/run",
       {{"Host", "example.com"}}, 200, "run"},
      {"absolute form of another server", "GET", "http://example.com:5050/", {own_host}, 403, {}},
      {"absolute form with user information", "GET", "http://u@127.0.0.1:5050/", {own_host},
       400, {}},
      // 404
      {"unknown path", "GET", "/nowhere", {own_host}, 404, {}},
      {"file route without a name", "GET", "/files/", {own_host}, 404, {}},
      {"path differs in case", "POST", "/RUN", {own_host}, 404, {}},
      // 405
      {"post to the page", "POST", "/", {own_host}, 405, {}, "", "GET, HEAD"},
      {"get of the run route", "GET", "/run", {own_host}, 405, {}, "", "POST"},
      {"head of the run route", "HEAD", "/run", {own_host}, 405, {}, "", "POST"},
      {"head of the open route", "HEAD", "/open/a.pro", {own_host}, 405, {}, "", "GET"},
      {"delete of a file", "DELETE", "/files/a.pro", {own_host}, 405, {}, "", "GET, HEAD"},
      {"head of a file", "HEAD", "/files/a.pro", {own_host}, 200, "download_file", "a.pro"},
      // Guards
      {"run from another origin", "POST", "/run",
       {own_host, {"Origin", "http://evil.example"}}, 403, {}},
      {"run from another site", "POST", "/run",
       {own_host, {"Sec-Fetch-Site", "cross-site"}}, 403, {}},
      {"run from the page", "POST", "/run",
       {own_host, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, 200,
       "run"},
      {"run from the own origin", "POST", "/run",
       {own_host, {"Origin", "http://127.0.0.1:5050"}}, 200, "run"},
      {"download linked from elsewhere", "GET", "/files/a.pro",
       {own_host, {"Referer", "http://evil.example/page"}}, 403, {}},
      {"open from another site", "GET", "/open/a.pro",
       {own_host, {"Sec-Fetch-Site", "same-site"}}, 403, {}},
      {"open typed into the address bar", "GET", "/open/a.pro",
       {own_host, {"Sec-Fetch-Site", "none"}}, 200, "open_file", "a.pro"},
      {"page from another site", "GET", "/",
       {own_host, {"Sec-Fetch-Site", "cross-site"}}, 200, "index"},
      // Decoding
      {"escaped space", "GET", "/files/a%20b.pro", {own_host}, 200, "download_file", "a b.pro"},
      {"escaped unreserved route", "POST", "/%72un", {own_host}, 200, "run"},
      {"escaped route prefix", "GET", "/%66iles/a.pro", {own_host}, 200, "download_file",
       "a.pro"},
      {"deeper name", "GET", "/files/sub%2Finner.pro", {own_host}, 200, "download_file",
       "sub/inner.pro"},
      {"query cut off", "GET", "/open/a.pro?x=1", {own_host}, 200, "open_file", "a.pro"},
      {"Cyrillic sent raw", "GET", "/files/Песня.pro", {own_host}, 200, "download_file",
       "Песня.pro"},
      {"escaped byte that is not UTF-8", "GET", "/files/a%FF.pro", {own_host}, 200,
       "download_file", "a\xFF.pro"},
      {"raw byte that is not UTF-8", "GET", "/files/a\xFF.pro", {own_host}, 400, {}},
      {"malformed escape", "GET", "/files/a%2", {own_host}, 400, {}},
      {"escaped slash is no route", "GET", "/files%2Fa.pro", {own_host}, 404, {}},
      // The handler
      {"handler throws", "POST", "/run", {own_host}, 500, "run"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reached_.reset();
    filename_.clear();
    const response res =
        dispatch(c.method, c.target, c.headers, c.status == 500 ? "throw" : std::string());
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(reached_, c.reached);
    if (c.reached) {
      EXPECT_EQ(filename_, c.filename);
    }
    EXPECT_EQ(res.header("Allow"), c.allow);
  }
}

TEST_F(Router, HeadAnswerLeavesTheFlashCookieAlone) {
  EXPECT_TRUE(dispatch("GET", "/", {own_host}).header("Set-Cookie"));
  EXPECT_FALSE(dispatch("HEAD", "/", {own_host}).header("Set-Cookie"));
}

TEST(RouterTable, RouteWithoutHandlerIsNotServed) {
  router r("key", route_table());
  r.add("run", [](const request&, flash_queue&) { return text_response(200, "ran"); });
  request req;
  req.method = "GET";
  req.target = "/";
  req.headers = {own_host};
  EXPECT_EQ(r.dispatch(req, port).status, 404);
  req.method = "POST";
  req.target = "/run";
  EXPECT_EQ(r.dispatch(req, port).status, 200);
}

TEST(RouterTable, RefusesTablesAndHandlersThatDoNotFit) {
  const handler_fn ok = [](const request&, flash_queue&) { return text_response(200, "ok"); };
  const route same_name[] = {
      {"a", "GET", "/a", false, true, nullptr},
      {"a", "GET", "/b", false, true, nullptr},
  };
  const route same_path[] = {
      {"a", "GET", "/a", false, true, nullptr},
      {"b", "GET", "/a", false, false, nullptr},
  };
  const route other_methods[] = {
      {"a", "GET", "/a", false, true, nullptr},
      {"b", "POST", "/a", false, false, nullptr},
  };
  EXPECT_THROW(router("key", same_name), std::invalid_argument);
  EXPECT_THROW(router("key", same_path), std::invalid_argument);
  EXPECT_NO_THROW(router("key", other_methods));
  EXPECT_NO_THROW(check_route_table(route_table()));

  router r("key", route_table());
  EXPECT_THROW(r.add("nowhere", ok), std::invalid_argument);
  r.add("index", ok);
  EXPECT_THROW(r.add("index", ok), std::invalid_argument);
}

}  // namespace
}  // namespace vf
