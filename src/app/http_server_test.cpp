// The server and the router against real sockets on an ephemeral port.

#include "app/http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/http_client.hpp"

namespace vf {
namespace {

using test::http_get;
using test::send_raw;
using testing::HasSubstr;

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto r = std::make_shared<router>("key");
    r->add(
        "index",
        [](const request&, flash_queue& f) {
          push_flash(f, "hello");
          return html_response("page");
        },
        cross_site_guard::none);
    r->add(
        "run",
        [](const request& q, flash_queue&) {
          if (q.body == "throw") throw std::runtime_error("boom");
          return text_response(200, "ran:" + q.body);
        },
        cross_site_guard::post);
    r->add(
        "download_file",
        [](const request& q, flash_queue&) { return text_response(200, "file:" + q.filename); },
        cross_site_guard::fetch);
    auto s = http_server::listen("127.0.0.1", 0, r);
    ASSERT_TRUE(s) << s.message();
    server_ = *s;
    port_ = server_->port();
    thread_ = std::thread([srv = server_] { srv->serve(); });
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::shared_ptr<http_server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(ServerTest, AnswersRoutesWithTheSecurityHeaders) {
  auto r = http_get(port_, "/?ignored=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "page");
  EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->header("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_THAT(r->header("Set-Cookie").value_or(""), HasSubstr("vf_flash="));
}

TEST_F(ServerTest, AnswersStandardErrors) {
  struct error_case {
    const char* method;
    const char* target;
    int status;
    const char* allow;
  };
  for (auto c :
       {error_case{"GET", "/nothing", 404, nullptr}, error_case{"GET", "/files/", 404, nullptr},
        error_case{"GET", "/files", 404, nullptr}, error_case{"GET", "/run", 405, "POST"},
        error_case{"POST", "/", 405, "GET, HEAD"},
        error_case{"DELETE", "/files/a", 405, "GET, HEAD"},
        error_case{"GET", "/files/%zz", 400, nullptr}}) {
    auto r = http_get(port_, c.target, {}, c.method);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    if (c.allow) {
      EXPECT_EQ(r->header("Allow"), c.allow) << c.target;
    }
    EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(r->header("Date")) << c.method << " " << c.target;
  }
}

TEST_F(ServerTest, DecodesTheFileNameIncludingSlashes) {
  auto r = http_get(port_, "/files/sub/%D0%9F%20a%2Fb.pro");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "file:sub/П a/b.pro");
  // A file may be named with bytes that are not UTF-8; they reach the handler as they are.
  const std::pair<const char*, std::string> raw_names[] = {
      {"/files/a%FFb.pro",
       "a\xFF"
       "b.pro"},
      {"/files/%C0%AE%C0%AE/x", "\xC0\xAE\xC0\xAE/x"}};
  for (const auto& [target, name] : raw_names) {
    auto raw = http_get(port_, target);
    ASSERT_TRUE(raw) << target;
    EXPECT_EQ(raw->status, 200) << target;
    EXPECT_EQ(raw->body, "file:" + name) << target;
  }
}

TEST_F(ServerTest, AThrowingHandlerGives500AndTheServerGoesOn) {
  testing::internal::CaptureStderr();
  auto r = test::http_post_form(port_, "/run", "throw");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_THAT(r->body, testing::Not(HasSubstr("boom")));
  EXPECT_THAT(err, HasSubstr("boom"));
  auto again = test::http_post_form(port_, "/run", "fine");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "ran:fine");
}

TEST_F(ServerTest, RefusesForeignHosts) {
  const std::string port = std::to_string(port_);
  struct host_case {
    std::optional<std::string> host;
    int status;
  };
  for (const auto& c :
       {host_case{"127.0.0.1:" + port, 200}, host_case{"localhost:" + port, 200},
        host_case{"LOCALHOST:" + port, 200}, host_case{"evil.example:" + port, 403},
        host_case{"127.0.0.1", 403}, host_case{"127.0.0.1:1", 403},
        host_case{"localhost.evil.example:" + port, 403}, host_case{std::nullopt, 403}}) {
    std::string req = "GET / HTTP/1.1\r\n";
    if (c.host) req += "Host: " + *c.host + "\r\n";
    req += "Connection: close\r\n\r\n";
    auto r = send_raw(port_, req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.host.value_or("(none)");
    if (c.status == 403) {
      EXPECT_FALSE(r->header("Set-Cookie"));
    }
  }
}

TEST_F(ServerTest, GuardsCrossSiteRequests) {
  const std::string own = "http://" + host();
  struct guard_case {
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::vector<guard_case> cases = {
      {"/run", {}, 200},
      {"/run", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"/run", {{"Sec-Fetch-Site", "none"}}, 200},
      {"/run", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"/run", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"/run", {{"Origin", own}}, 200},
      {"/run", {{"Origin", "http://evil.example"}}, 403},
      {"/run", {{"Origin", "null"}}, 403},
      {"/run", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, 200},
      {"/files/a", {{"Referer", own + "/"}}, 200},
      {"/files/a", {{"Referer", own}}, 200},
      {"/files/a", {{"Referer", own + ".evil.example/"}}, 403},
      {"/files/a", {{"Referer", "http://evil.example/"}}, 403},
      {"/files/a", {{"Sec-Fetch-Site", "cross-site"}, {"Referer", own + "/"}}, 403},
      {"/files/a", {{"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const auto& c : cases) {
    auto r = std::string(c.target) == "/run" ? test::http_post_form(port_, c.target, "x", c.headers)
                                             : http_get(port_, c.target, c.headers);
    ASSERT_TRUE(r);
    std::string desc = c.target;
    for (const auto& [n, v] : c.headers) desc += " " + n + "=" + v;
    EXPECT_EQ(r->status, c.status) << desc;
  }
}

TEST_F(ServerTest, HeadAnswersGetRoutesWithoutABody) {
  auto r = send_raw(port_, "HEAD / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Length"), "4");
  EXPECT_EQ(r->body, "");
}

TEST_F(ServerTest, KeepsTheConnectionAliveBetweenRequests) {
  const std::string one = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  const std::string two = "POST /run HTTP/1.1\r\nHost: " + host() +
                          "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  std::string raw = test::send_raw_until_close(port_, one + two);
  auto first = raw.find("HTTP/1.1 200 OK");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(raw.find("HTTP/1.1 200 OK", first + 1), std::string::npos);
  EXPECT_THAT(raw, HasSubstr("\r\n\r\npage"));
  EXPECT_THAT(raw, HasSubstr("\r\n\r\nran:ok"));
}

TEST_F(ServerTest, OversizedOrMalformedRequestsEndOnlyThatConnection) {
  struct bad_case {
    std::string bytes;
    int status;
  };
  const std::vector<bad_case> cases = {
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n",
       431},
      {"POST /run HTTP/1.1\r\nHost: " + host() +
           "\r\nContent-Length: " + std::to_string(1024 * 1024 + 1) + "\r\n\r\n",
       413},
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    auto r = send_raw(port_, c.bytes);
    ASSERT_TRUE(r) << c.status;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->header("Connection"), "close");
  }
  auto fine = http_get(port_, "/");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

TEST(ServerListen, ReportsAPortInUse) {
  auto r = std::make_shared<router>("key");
  auto first = http_server::listen("127.0.0.1", 0, r);
  ASSERT_TRUE(first);
  auto second = http_server::listen("127.0.0.1", (*first)->port(), r);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.message(), HasSubstr(std::to_string((*first)->port())));
}

}  // namespace
}  // namespace vf
