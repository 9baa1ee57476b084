// The server and the router against real sockets on an ephemeral port.

#include "http/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/route_table.hpp"
#include "support/descriptor_limit.hpp"
#include "support/http_client.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_dir.hpp"

namespace vf {
namespace {

using test::http_get;
using test::send_raw;
using testing::HasSubstr;
using namespace std::chrono_literals;

// Stands in for the system's answer on who made a connection.
class fake_peer_accounts final : public peer_account_lookup {
 public:
  peer_account of_connection(int) const override {
    std::lock_guard lock(mutex_);
    askers_.push_back(std::this_thread::get_id());
    return answer.load();
  }
  // The threads that asked, one entry per connection judged.
  std::vector<std::thread::id> askers() const {
    std::lock_guard lock(mutex_);
    return askers_;
  }
  std::atomic<peer_account> answer{peer_account::own};

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::thread::id> askers_;
};

// Deadlines short enough for a test to pass them.
constexpr client_timeouts test_timeouts{300ms, 300ms, 300ms};

// Everything the server sends on `fd` until it closes the connection or `patience` passes.
struct received {
  std::string raw;
  bool closed = false;  // the server ended the connection
};
received read_until_close(int fd, std::chrono::milliseconds patience = 5s) {
  received r;
  std::string& raw = r.raw;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    raw.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

// One answer read from `fd`, head and body (by its Content-Length), and nothing after it; empty
// when it does not come whole within `patience`.
std::string read_one_answer(int fd, std::chrono::milliseconds patience = 5s) {
  std::string raw;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const std::size_t head_end = raw.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::size_t at = raw.find("Content-Length: ");
      if (at != std::string::npos && at < head_end &&
          raw.size() >= head_end + 4 + std::stoul(raw.substr(at + 16)))
        return raw;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    raw.append(buf, static_cast<std::size_t>(n));
  }
}

bool send_all(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A body in far more pieces than one send takes (the header goes with them), each piece its
// own text, so that a piece sent twice, out of order or not at all shows.
piece_body many_pieces() {
  auto texts = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 300; ++i) texts->push_back("<" + std::to_string(i) + ">");
  piece_body body;
  for (const auto& t : *texts) body.pieces.emplace_back(t);
  body.held = texts;
  return body;
}

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto r = std::make_shared<router>("key", route_table());
    r->add("index", [this](const request&, flash_queue& f) {
      ++handled_;
      push_flash(f, "hello");
      return html_response("page");
    });
    r->add("run", [](const request& q, flash_queue&) {
      if (q.body == "throw") throw std::runtime_error("boom");
      return text_response(200, "ran:" + q.body);
    });
    r->add("download_file", [this](const request& q, flash_queue&) {
      if (q.filename == "big") return text_response(200, std::string(big_size, 'b'));
      if (q.filename == "part-of-file") {
        response res;
        res.file = file_part{unique_fd(::open(big_file_.c_str(), O_RDONLY | O_CLOEXEC)), 0, 10};
        return res;
      }
      if (q.filename == "big-file") {
        response res;
        res.file =
            file_part{unique_fd(::open(big_file_.c_str(), O_RDONLY | O_CLOEXEC)), 0, big_size};
        return res;
      }
      if (q.filename == "pieces") return html_response(many_pieces());
      if (q.filename.starts_with("dated-")) {
        // An answer that gives its own Date, as one judged against a moment does (the 416 of
        // a download), from memory, from a file and in pieces.
        response res = q.filename == "dated-pieces" ? html_response(many_pieces())
                                                    : text_response(416, "range");
        if (q.filename == "dated-file")
          res.file = file_part{unique_fd(::open(big_file_.c_str(), O_RDONLY | O_CLOEXEC)), 0, 10};
        res.set("Date", "Thu, 01 Jan 1970 00:00:00 GMT");
        return res;
      }
      return text_response(200, "file:" + q.filename);
    });
    r->add("open_file", [this](const request& q, flash_queue&) {
      ++handled_;
      return text_response(200, "opened:" + q.filename);
    });
    auto s = http_server::listen("127.0.0.1", 0, r, {timeouts(), peers_});
    ASSERT_TRUE(s) << s.message();
    server_ = *s;
    port_ = server_->port();
    thread_ = std::thread([srv = server_] { srv->serve(); });
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }
  virtual client_timeouts timeouts() const { return test_timeouts; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  static constexpr std::size_t big_size = 32u * 1024 * 1024;
  test::temp_dir files_;
  const std::filesystem::path big_file_ = files_.write("big", std::string(big_size, 'f'));
  std::atomic<int> handled_{0};  // calls of the index and open handlers
  std::shared_ptr<fake_peer_accounts> peers_ = std::make_shared<fake_peer_accounts>();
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
        host_case{"localhost.evil.example:" + port, 403}, host_case{std::nullopt, 403},
        // Names a rebinding attack gets resolved to loopback, on both branches of the check.
        host_case{"127.0.0.1.evil.example:" + port, 403}, host_case{"127.0.0.1evil:" + port, 403},
        host_case{"x127.0.0.1:" + port, 403},
        host_case{"127.0.0.1:" + port + ".evil.example:" + port, 403},
        host_case{"localhostevil:" + port, 403}, host_case{"xlocalhost:" + port, 403},
        host_case{"localhost.:" + port, 403}, host_case{"localhost:" + port + "0", 403}}) {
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

TEST_F(ServerTest, AForeignHostIsRefusedBeforeAnyRouteIsLookedFor) {
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/nothing"},
           {"GET", "/run"},
           {"DELETE", "/"},
           {"HEAD", "/open/a"},
           {"GET", "/files/%zz"},
           {"GET", "http://evil.example:" + std::to_string(port_) + "/"}}) {
    auto r = http_get(port_, target, {{"Host", "evil.example:" + std::to_string(port_)}}, method);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << method << " " << target;
  }
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(ServerTest, HeadAnswersOnlyWhereGetChangesNothing) {
  struct head_case {
    const char* target;
    int status;
    const char* length;  // the Content-Length a GET would carry
    const char* allow;
  };
  for (auto c :
       {head_case{"/", 200, "4", nullptr}, head_case{"/files/a", 200, "6", nullptr},
        head_case{"/open/a", 405, nullptr, "GET"}, head_case{"/run", 405, nullptr, "POST"}}) {
    auto r = http_get(port_, c.target, {}, "HEAD");
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->body, "") << c.target;
    if (c.length) {
      EXPECT_EQ(r->header("Content-Length"), c.length) << c.target;
    }
    if (c.allow) {
      EXPECT_EQ(r->header("Allow"), c.allow) << c.target;
    }
    EXPECT_FALSE(r->header("Set-Cookie")) << c.target << ": a HEAD answer changes no cookie";
  }
  EXPECT_EQ(handled_.load(), 1) << "only HEAD / reached a handler; /open/ ran nothing";
  auto get = http_get(port_, "/open/a");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
}

TEST_F(ServerTest, RoutesOnTheDecodedPathAndTheAbsoluteForm) {
  const std::string own = "http://" + host();
  struct target_case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  const std::vector<target_case> cases = {
      {"POST", "/%72un", {}, 200, "ran:x"},
      {"POST", "/%72%75%6E", {}, 200, "ran:x"},
      {"GET", "/%66iles/%61", {}, 200, "file:a"},
      {"GET", "/fil%65s/a%2Fb", {}, 200, "file:a/b"},
      {"GET", "/files%2Fa", {}, 404, ""},  // an escaped "/" is no separator
      {"POST", "/%2Frun", {}, 404, ""},
      {"GET", own + "/files/a?x=1", {}, 200, "file:a"},
      {"GET", "HTTP://LOCALHOST:" + std::to_string(port_) + "/files/a", {}, 200, "file:a"},
      {"GET", own, {}, 200, "page"},
      {"POST", own + "/%72un", {}, 200, "ran:x"},
      // The target's authority is the Host; the header is ignored, as HTTP/1.1 says.
      {"GET", own + "/files/a", {{"Host", "evil.example"}}, 200, "file:a"},
      {"GET", "http://evil.example:" + std::to_string(port_) + "/files/a", {}, 403, ""},
      {"GET", "http://127.0.0.1.evil.example:" + std::to_string(port_) + "/", {}, 403, ""},
      {"GET", "http://127.0.0.1/", {}, 403, ""},
      {"GET", "http://me@" + host() + "/", {}, 400, ""},
      // The cross-site guard takes its origin from the target's authority too.
      {"POST", own + "/run", {{"Host", "evil.example"}, {"Origin", own}}, 200, "ran:x"},
      {"POST", own + "/run", {{"Origin", "http://evil.example"}}, 403, ""},
      {"POST", "http://evil.example/run", {{"Origin", "http://evil.example"}}, 403, ""},
  };
  for (const auto& c : cases) {
    auto r = c.method == "POST" ? test::http_post_form(port_, c.target, "x", c.headers)
                                : http_get(port_, c.target, c.headers, c.method);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    if (c.status == 200) {
      EXPECT_EQ(r->body, c.body) << c.target;
    }
  }
}

TEST_F(ServerTest, TwoHostHeadersAreABadRequest) {
  for (const std::string& second : {host(), std::string("evil.example")}) {
    auto r = send_raw(port_, "GET / HTTP/1.1\r\nHost: " + host() + "\r\nHost: " + second +
                                 "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << second;
  }
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(ServerTest, AConnectionFromAnotherAccountGets403AndRunsNothing) {
  peers_->answer = peer_account::other;
  auto page = http_get(port_, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_FALSE(page->header("Set-Cookie"));
  auto run = test::http_post_form(port_, "/run", "x");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 403);
  EXPECT_EQ(handled_.load(), 0);

  // A peer whose account cannot be found is refused like another account's; only a system
  // that cannot be asked at all leaves the connection unjudged.
  for (auto [answer, status] : {std::pair{peer_account::unknown, 403},
                                {peer_account::own, 200},
                                {peer_account::unchecked, 200}}) {
    peers_->answer = answer;
    auto r = http_get(port_, "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
  }
}

// The same server with deadlines far longer than any test waits: what a test sees before them
// was not waited for.
class PatientServerTest : public ServerTest {
 protected:
  client_timeouts timeouts() const override { return {1h, 1h, 1h}; }
};

TEST_F(PatientServerTest, AForeignConnectionIsAnsweredAndClosedBeforeItSendsAnything) {
  for (auto refused : {peer_account::other, peer_account::unknown}) {
    peers_->answer = refused;
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    const auto [raw, closed] = read_until_close(fd, 30s);  // nothing sent at all
    ::close(fd);
    EXPECT_THAT(raw, testing::StartsWith("HTTP/1.1 403 "));
    EXPECT_THAT(raw, HasSubstr("Connection: close"));
    EXPECT_TRUE(closed) << "the read deadline was waited for";
  }
  EXPECT_EQ(handled_.load(), 0);
}

// A connection is judged before it costs a thread: on the thread that accepts it, the one in
// serve(), whether it is served or refused.
TEST_F(ServerTest, EveryConnectionIsJudgedOnTheAcceptingThread) {
  for (auto answer : {peer_account::other, peer_account::own, peer_account::unknown,
                      peer_account::own, peer_account::other}) {
    peers_->answer = answer;
    auto page = http_get(port_, "/");  // answered: the judging is done
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, may_serve(answer) ? 200 : 403);
  }
  const auto askers = peers_->askers();
  ASSERT_EQ(askers.size(), 5u);
  for (const auto& id : askers) EXPECT_EQ(id, thread_.get_id());
}

TEST_F(ServerTest, ABodyOfManyPiecesArrivesWholeAndInOrder) {
  auto r = http_get(port_, "/files/pieces");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, many_pieces().joined());
}

// The go-ahead is HTTP/1.1's: an HTTP/1.0 client, which cannot read a 100 answer, gets none and
// only the final answer (here the 408 of a body that never comes).
TEST_F(ServerTest, AnHttp10ClientThatExpectsContinueGetsNoGoAhead) {
  for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
    SCOPED_TRACE(version);
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, std::string("POST /run ") + version + "\r\nHost: " + host() +
                                 "\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
    const auto [raw, closed] = read_until_close(fd);
    ::close(fd);
    EXPECT_TRUE(closed);
    const bool http11 = std::string_view(version) == "HTTP/1.1";
    EXPECT_EQ(raw.find("100 Continue") != std::string::npos, http11) << raw;
    EXPECT_NE(raw.find("HTTP/1.1 408 "), std::string::npos) << raw;
  }
}

TEST_F(ServerTest, ARequestThatDoesNotArriveInTimeGets408) {
  const std::string head = "POST /run HTTP/1.1\r\nHost: " + host() + "\r\n";
  for (const std::string& part :
       {std::string("GET / HTTP/1.1\r\nHost: "), head + "Content-Length: 10\r\n\r\nonly",
        head + "Transfer-Encoding: chunked\r\n\r\n5\r\nab"}) {
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, part));
    const auto started = std::chrono::steady_clock::now();
    const auto [raw, closed] = read_until_close(fd);
    ::close(fd);
    EXPECT_THAT(raw, testing::StartsWith("HTTP/1.1 408 ")) << part;
    // The window shows the body as a page: a sentence in Russian, then the status.
    EXPECT_THAT(raw, testing::EndsWith("\r\n\r\nЗапрос не пришёл целиком вовремя, и программа "
                                       "перестала его ждать.\n408 Request Timeout\n"))
        << part;
    EXPECT_TRUE(closed) << part;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << part;
  }
  auto fine = http_get(port_, "/");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

TEST_F(ServerTest, AnIdleConnectionIsClosedQuietly) {
  for (bool after_a_request : {false, true}) {
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    if (after_a_request) {
      ASSERT_TRUE(send_all(fd, "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    }
    const auto [raw, closed] = read_until_close(fd);
    ::close(fd);
    EXPECT_TRUE(closed) << "after a request: " << after_a_request;
    if (after_a_request) {
      EXPECT_THAT(raw, testing::StartsWith("HTTP/1.1 200 "));
      EXPECT_THAT(raw, testing::EndsWith("page")) << "nothing follows the answer";
    } else {
      EXPECT_EQ(raw, "") << "a connection that sent nothing gets nothing";
    }
  }
}

// A body in memory and one sent from a file alike: the file's send must not wait on the socket
// beyond the stall either.
TEST_F(ServerTest, AnAnswerTheClientStopsReadingIsAbandoned) {
  for (const char* name : {"big", "big-file"}) {
    int fd = test::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(
        fd, "GET /files/" + std::string(name) + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    std::this_thread::sleep_for(1500ms);  // past the stall the server waits for
    const auto [raw, closed] = read_until_close(fd);
    ::close(fd);
    EXPECT_TRUE(closed) << name;
    EXPECT_THAT(raw, testing::StartsWith("HTTP/1.1 200 ")) << name;
    // What the system had buffered arrives, then the end: a server still sending would go on.
    EXPECT_LT(raw.size(), big_size) << name << ": the server gave the answer up and closed";
    auto fine = http_get(port_, "/");
    ASSERT_TRUE(fine) << name;
    EXPECT_EQ(fine->status, 200) << name;
  }
}

TEST_F(ServerTest, AHugeChunkExtensionIsRefusedBeforeItFillsMemory) {
  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "POST /run HTTP/1.1\r\nHost: " + host() +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n1;ext="));
  // Extension bytes until the server answers, at most 8 MiB of them.
  const std::string piece(4096, 'e');
  std::size_t sent = 0;
  for (pollfd p{fd, POLLIN, 0}; sent < 8u * 1024 * 1024 && ::poll(&p, 1, 0) == 0;) {
    if (!send_all(fd, piece)) break;
    sent += piece.size();
  }
  const std::string raw = read_until_close(fd).raw;
  ::close(fd);
  EXPECT_THAT(raw, testing::StartsWith("HTTP/1.1 413 "));
  EXPECT_LT(sent, 8u * 1024 * 1024) << "the server answered before the extension ended";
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

// Each request comes a while after the answer before it, so the server waits for it each time,
// after a body from memory and after one sent from a file; then, idle, the connection ends.
TEST_F(ServerTest, KeepsTheConnectionWhileTheNextRequestIsSlowToCome) {
  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  for (const std::string target : {"/files/part-of-file", "/", "/files/part-of-file", "/"}) {
    std::this_thread::sleep_for(100ms);  // well within the idle time the server allows
    ASSERT_TRUE(send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    const std::string raw = read_one_answer(fd);
    EXPECT_THAT(raw, testing::StartsWith("HTTP/1.1 200 ")) << target;
    EXPECT_THAT(raw, testing::EndsWith(target == "/" ? "\r\n\r\npage" : "\r\n\r\nffffffffff"))
        << target;
  }
  const auto [rest, closed] = read_until_close(fd);
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_EQ(rest, "");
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

// An answer that gives its own Date has that one alone, however it is written.
TEST_F(ServerTest, AnAnswerThatGivesItsOwnDateHasThatOneAlone) {
  for (const char* name : {"dated-memory", "dated-file", "dated-pieces"}) {
    auto r = http_get(port_, std::string("/files/") + name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->headers_named("Date"), std::vector<std::string>{"Thu, 01 Jan 1970 00:00:00 GMT"})
        << name;
  }
}

// A listener of the test's own, as another program's, on a free port of `address` (INADDR_ANY,
// INADDR_LOOPBACK or another loopback address); closed when dropped.
class other_listener {
 public:
  explicit other_listener(std::uint32_t address) : fd_(test::stream_socket()) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof a;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
  }
  ~other_listener() { ::close(fd_); }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

TEST(ServerListen, RefusesAPortAnotherProgramListensOn) {
  // Another program on every address would otherwise lose the loopback connections to this
  // server where the system lets a single address bind beside it (BSD with SO_REUSEADDR).
  for (std::uint32_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
    SCOPED_TRACE(address == INADDR_ANY ? "*" : "127.0.0.1");
    other_listener other(address);
    ASSERT_TRUE(other.ok());
    auto r = std::make_shared<router>("key", route_table());
    auto server = http_server::listen("127.0.0.1", other.port(), r, {test_timeouts, nullptr});
    ASSERT_FALSE(server);
    EXPECT_THAT(server.message(), HasSubstr("127.0.0.1:" + std::to_string(other.port())));
  }
}

// Whether 127.0.0.1:`port` can be bound now, as a listener binds it: not while another socket
// of this machine holds it, such as the local end of a connection that another test made.
bool bindable_on_loopback(std::uint16_t port) {
  const int fd = test::stream_socket();
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return bound;
}

TEST(ServerListen, ListensBesideAListenerOnAnotherLoopbackAddressOfThePort) {
  // 127.0.0.2 takes no connection meant for 127.0.0.1. The port is the one the system gives the
  // listener on 127.0.0.2; one that a socket of another test holds on 127.0.0.1 is passed over.
  for (int tries = 0; tries < 20; ++tries) {
    other_listener other(INADDR_LOOPBACK + 1);
    if (!other.ok()) GTEST_SKIP() << "127.0.0.2 is no address of this system (macOS: 127.0.0.1 only)";
    if (!bindable_on_loopback(other.port())) continue;
    auto r = std::make_shared<router>("key", route_table());
    auto server = http_server::listen("127.0.0.1", other.port(), r, {test_timeouts, nullptr});
    ASSERT_TRUE(server) << server.message();
    return;
  }
  FAIL() << "every port given to 127.0.0.2 was held on 127.0.0.1 by another socket";
}

TEST(ServerListen, ListensAgainAtOnceAfterConnectionsItClosedFirst) {
  auto r = std::make_shared<router>("key", route_table());
  r->add("index", [](const request&, flash_queue&) { return html_response("page"); });
  auto first = http_server::listen("127.0.0.1", 0, r, {test_timeouts, nullptr});
  ASSERT_TRUE(first) << first.message();
  const std::uint16_t port = (*first)->port();
  std::thread serving([srv = *first] { srv->serve(); });
  // Answers that the server closes first leave its side of each connection in TIME_WAIT.
  for (int i = 0; i < 3; ++i) {
    const std::string raw = test::send_raw_until_close(
        port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nConnection: close\r\n\r\n");
    ASSERT_THAT(raw, testing::StartsWith("HTTP/1.1 200 "));
  }
  (*first)->stop();
  serving.join();
  first->reset();

  // What a listener without SO_REUSEADDR would meet now; then the server itself.
  {
    int plain = test::stream_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(plain, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
        << "no connection of the first server lingers, so this test shows nothing";
    ::close(plain);
  }
  auto again = http_server::listen("127.0.0.1", port, r, {test_timeouts, nullptr});
  ASSERT_TRUE(again) << again.message();
  std::thread serving_again([srv = *again] { srv->serve(); });
  auto page = http_get(port, "/");
  (*again)->stop();
  serving_again.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// What the program does when its window is closed during a run: stop() gives the address up
// while a handler still runs, and wait_idle() returns once that handler has; its answer is the
// connection's last, and the idle connections (a keep-alive one after its answer, a new one
// that sent nothing) are closed without a word.
TEST(ServerStop, GivesTheAddressUpAtOnceAndWaitsForHandlersOnly) {
  std::promise<void> entered, go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> finished{false};
  auto r = std::make_shared<router>("key", route_table());
  r->add("index", [](const request&, flash_queue&) { return html_response("page"); });
  r->add("run", [&](const request&, flash_queue&) {
    entered.set_value();
    released.wait();
    finished = true;
    return text_response(200, "ran");
  });
  const client_timeouts patient{30s, 30s, 30s};
  auto server = http_server::listen("127.0.0.1", 0, r, {patient, nullptr});
  ASSERT_TRUE(server) << server.message();
  const std::uint16_t port = (*server)->port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::thread serving([srv = *server] { srv->serve(); });

  const int kept = test::connect_loopback(port);
  ASSERT_TRUE(send_all(kept, "GET / HTTP/1.1\r\n" + host + "\r\n"));
  char some[512];
  ASSERT_GT(::recv(kept, some, sizeof some, 0), 0);
  const int silent = test::connect_loopback(port);
  const int running = test::connect_loopback(port);
  ASSERT_TRUE(send_all(running, "POST /run HTTP/1.1\r\n" + host +
                                    "Content-Type: application/x-www-form-urlencoded\r\n"
                                    "Content-Length: 1\r\n\r\nx"));
  entered.get_future().wait();

  (*server)->stop();
  serving.join();
  {
    auto again = http_server::listen("127.0.0.1", port, r, {patient, nullptr});
    EXPECT_TRUE(again) << "the address is still held while a handler runs: " << again.message();
  }

  std::atomic<bool> finished_when_idle{false};
  std::thread waiting([&] {
    (*server)->wait_idle();
    finished_when_idle = finished.load();
  });
  go.set_value();
  waiting.join();
  EXPECT_TRUE(finished_when_idle) << "wait_idle returned while the handler still ran";
  const received last = read_until_close(running, 5s);
  EXPECT_THAT(last.raw, testing::StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(last.raw, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_TRUE(last.closed);
  for (int fd : {kept, silent}) {
    const received idle = read_until_close(fd, 5s);
    EXPECT_TRUE(idle.closed) << "an idle connection was kept after the stop";
    EXPECT_EQ(idle.raw, "");
    ::close(fd);
  }
  ::close(running);
}

// A server serving on a thread of its own, with a run route whose calls are counted; stopped
// and joined when dropped, if the test has not.
class stoppable_server {
 public:
  explicit stoppable_server(client_timeouts timeouts,
                            std::shared_ptr<const peer_account_lookup> peers = nullptr,
                            std::function<void(int)> before_run = {}) {
    auto r = std::make_shared<router>("key", route_table());
    r->add("index", [](const request&, flash_queue&) { return html_response("page"); });
    // `before_run` is given each run's number, from 1, and the run ends when it returns.
    r->add("run", [this, before_run](const request& q, flash_queue&) {
      const int n = ++started_runs;
      if (before_run) before_run(n);
      ++runs;
      return text_response(200, "ran:" + q.body);
    });
    auto s = http_server::listen("127.0.0.1", 0, r, {timeouts, std::move(peers)});
    if (!s) return;
    server = *s;
    port = server->port();
    host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    serving = std::thread([srv = server] { srv->serve(); });
  }
  ~stoppable_server() {
    if (server) server->stop();
    if (serving.joinable()) serving.join();
  }
  std::string post(std::string_view body) const {
    return "POST /run HTTP/1.1\r\n" + host +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  }
  // A connection that has had one run of `body` answered and is kept open for the next request;
  // the caller closes it. -1 when the run was not answered as asked.
  int kept_after_run(std::string_view body) const {
    const int fd = test::connect_loopback(port);
    if (fd < 0) return -1;
    if (send_all(fd, post(body)) && read_one_answer(fd).find("ran:" + std::string(body)) !=
                                        std::string::npos)
      return fd;
    ::close(fd);
    return -1;
  }
  // Whether wait_idle() returned within `patience`, asked on a thread of its own that may
  // outlive the test when it never returns.
  bool idle_within(std::chrono::milliseconds patience) const {
    auto done = std::make_shared<std::promise<void>>();
    auto returned = done->get_future();
    std::thread([srv = server, done] {
      srv->wait_idle();
      done->set_value();
    }).detach();
    return returned.wait_for(patience) == std::future_status::ready;
  }

  std::shared_ptr<http_server> server;
  std::uint16_t port = 0;
  std::string host;
  std::thread serving;
  std::atomic<int> runs{0};  // ended

 private:
  std::atomic<int> started_runs{0};
};

// A connection kept after its answer takes no request once the server has stopped: the one
// that comes is not read, nothing runs, and the connection is closed.
TEST(ServerStop, AKeptConnectionTakesNoRequestAfterTheStop) {
  stoppable_server s({30s, 30s, 30s});
  ASSERT_TRUE(s.server);
  const int kept = s.kept_after_run("a=1");
  ASSERT_GE(kept, 0);
  s.server->stop();
  s.serving.join();
  send_all(kept, s.post("a=2"));
  const received after = read_until_close(kept, 5s);
  ::close(kept);
  EXPECT_TRUE(after.closed);
  EXPECT_EQ(after.raw, "") << "a request was read after the stop";
  ASSERT_TRUE(s.idle_within(10s));
  EXPECT_EQ(s.runs.load(), 1);
}

// Half-sent requests do not hold a stopped server: a head not yet in is not waited for, nor a
// body for more than a moment, though the server would wait an hour for either while it runs.
TEST(ServerStop, AHalfSentRequestDoesNotHoldTheStoppedServer) {
  stoppable_server s({1h, 1h, 1h});
  ASSERT_TRUE(s.server);
  const std::string whole = s.post("title=half");
  std::vector<int> clients;
  for (const std::string& part :
       {whole.substr(0, 20), whole.substr(0, whole.size() - 4), std::string()}) {
    clients.push_back(test::connect_loopback(s.port));
    if (!part.empty()) {
      ASSERT_TRUE(send_all(clients.back(), part));
    }
  }
  // The barrier: a whole request on a connection of its own, answered, so that the server has
  // taken every connection above before the stop.
  ASSERT_THAT(test::send_raw_until_close(
                  s.port, "GET / HTTP/1.1\r\n" + s.host + "Connection: close\r\n\r\n"),
              HasSubstr("HTTP/1.1 200 "));
  s.server->stop();
  s.serving.join();
  // The body is waited for without spinning: the processor is idle meanwhile.
  const auto processor_time = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const auto used_before = processor_time();
  EXPECT_TRUE(s.idle_within(30s)) << "half-sent requests still hold the stopped server";
  EXPECT_LT(processor_time() - used_before, 500ms) << "the wait after the stop spins";
  EXPECT_EQ(s.runs.load(), 0);
  // A head cut off, or nothing sent, is closed without a word; a body waited for a moment
  // is answered 408.
  const std::string said[] = {"", "HTTP/1.1 408 ", ""};
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const received r = read_until_close(clients[i], 10s);
    EXPECT_TRUE(r.closed) << i;
    if (said[i].empty()) {
      EXPECT_EQ(r.raw, "") << i;
    } else {
      EXPECT_THAT(r.raw, testing::StartsWith(said[i])) << i;
    }
    ::close(clients[i]);
  }
}

// The request being handled when the server stops is the connection's last: its answer says
// so, and a request sent behind it on the same connection is never read.
TEST(ServerStop, TheRequestBeingHandledIsTheConnectionsLast) {
  std::promise<void> entered, stopped;
  std::shared_future<void> go = stopped.get_future().share();
  stoppable_server s({30s, 30s, 30s}, nullptr, [&](int n) {
    if (n != 1) return;
    entered.set_value();
    go.wait();
  });
  ASSERT_TRUE(s.server);
  const int fd = test::connect_loopback(s.port);
  ASSERT_TRUE(send_all(fd, s.post("n=1") + s.post("n=2")));
  entered.get_future().wait();
  s.server->stop();
  s.serving.join();
  stopped.set_value();
  const received answer = read_until_close(fd, 10s);
  ::close(fd);
  s.server->wait_idle();
  EXPECT_TRUE(answer.closed);
  EXPECT_THAT(answer.raw, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(answer.raw, HasSubstr("ran:n=1"));
  EXPECT_EQ(answer.raw.find("ran:n=2"), std::string::npos) << "the request behind it was served";
  EXPECT_EQ(s.runs.load(), 1);
}

// wait_idle_for waits for a request under way for as long as it is given, and says whether the
// server became idle within it.
TEST(ServerStop, WaitIdleForWaitsUpToItsPatience) {
  std::promise<void> entered;
  stoppable_server s({30s, 30s, 30s}, nullptr, [&](int) {
    entered.set_value();
    std::this_thread::sleep_for(300ms);
  });
  ASSERT_TRUE(s.server);
  const int fd = test::connect_loopback(s.port);
  ASSERT_TRUE(send_all(fd, s.post("n=1")));
  entered.get_future().wait();
  s.server->stop();
  s.serving.join();
  EXPECT_TRUE(s.server->wait_idle_for(10s)) << "wait_idle_for gave up before the run ended";
  EXPECT_EQ(s.runs.load(), 1);
  EXPECT_TRUE(s.server->wait_idle_for(0ms));
  ::close(fd);
}

// stop() needs no descriptor: with none left, the server still stops, and serve() returns.
TEST(ServerStop, StopsWithNoDescriptorLeft) {
#if defined(__SANITIZE_ADDRESS__)
  // This build checks undefined behaviour too, and that sanitizer looks at each new dynamic type
  // through a pipe: with no descriptor left it reports its own check as a fault of the code.
  GTEST_SKIP() << "the sanitizer build's type checks need a descriptor of their own";
#endif
  stoppable_server s({30s, 30s, 30s});
  ASSERT_TRUE(s.server);
  test::no_descriptor_left none;
  ASSERT_TRUE(none.lowered());
  auto returned = std::async(std::launch::async, [&] { s.serving.join(); });
  s.server->stop();
  const bool stopped = returned.wait_for(10s) == std::future_status::ready;
  none.restore();
  if (!stopped) {
    // Woken as a client would, so that the test can end.
    ::close(test::connect_loopback(s.port));
  }
  returned.wait();
  EXPECT_TRUE(stopped) << "serve() did not return after stop() with no descriptor left";
}

// Judges every connection as its own and stops the server while judging the first, once a
// second has come: the first is accepted and not yet read, the second still queued.
class stops_while_judging final : public peer_account_lookup {
 public:
  peer_account of_connection(int fd) const override {
    if (!stopped_.exchange(true)) {
      second_sent.get_future().wait_for(5s);
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 5000);  // its request has come
      server.load()->stop();
    }
    return peer_account::own;
  }
  mutable std::promise<void> second_sent;
  std::atomic<http_server*> server{nullptr};

 private:
  mutable std::atomic<bool> stopped_{false};
};

// A request sent as the window closes is answered: a connection accepted just before the stop,
// whose thread has not yet read it, is waited for, and so is one already queued then.
TEST(ServerStop, ConnectionsTakenOrQueuedAtTheStopAreServed) {
  auto judge = std::make_shared<stops_while_judging>();
  stoppable_server s({30s, 30s, 30s}, judge, [](int) { std::this_thread::sleep_for(200ms); });
  ASSERT_TRUE(s.server);
  judge->server = s.server.get();
  const int first = test::connect_loopback(s.port);
  ASSERT_TRUE(send_all(first, s.post("n=1")));
  const int second = test::connect_loopback(s.port);
  ASSERT_TRUE(send_all(second, s.post("n=2")));
  judge->second_sent.set_value();
  s.serving.join();
  ASSERT_TRUE(s.idle_within(20s));
  EXPECT_EQ(s.runs.load(), 2) << "a request taken or queued at the stop was not waited for";
  EXPECT_THAT(read_until_close(first).raw, HasSubstr("ran:n=1"));
  EXPECT_THAT(read_until_close(second).raw, HasSubstr("ran:n=2"));
  ::close(first);
  ::close(second);
}

// A kept connection's next request has its own time to arrive, counted from its first bytes,
// not from the end of the answer before: a client idle for longer than a request may take is
// served, not answered 408.
TEST(ServerKeepAlive, TheNextRequestsReadTimeStartsWhenItComes) {
  stoppable_server s({300ms, 5s, 5s});
  ASSERT_TRUE(s.server);
  const int fd = s.kept_after_run("n=1");
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(700ms);  // idle past the read time, within the idle time
  // As a browser posts: the head first, the body a moment after it.
  const std::string next = s.post("n=2");
  ASSERT_TRUE(send_all(fd, next.substr(0, next.size() - 3)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(send_all(fd, next.substr(next.size() - 3)));
  const std::string second = read_one_answer(fd);
  ::close(fd);
  EXPECT_THAT(second, testing::StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(second, HasSubstr("ran:n=2"));
}

// The Date of an answer is the moment it is sent, on every connection's thread: two answers on
// one connection more than a second apart are dated apart.
TEST(ServerKeepAlive, EachAnswerIsDatedWhenItIsSent) {
  stoppable_server s({5s, 5s, 5s});
  ASSERT_TRUE(s.server);
  const int fd = test::connect_loopback(s.port);
  const auto date_of = [&] {
    send_all(fd, "GET / HTTP/1.1\r\n" + s.host + "\r\n");
    const std::string raw = read_one_answer(fd);
    const std::size_t at = raw.find("\r\nDate: ");
    return at == std::string::npos ? std::string() : raw.substr(at + 8, 29);
  };
  const std::string first = date_of();
  std::this_thread::sleep_for(1100ms);
  const std::string second = date_of();
  ::close(fd);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second) << "the second answer carries the first one's Date";
}

// Judges the connections in the order they are accepted, each by its own step of a script.
class scripted_judge final : public peer_account_lookup {
 public:
  peer_account of_connection(int) const override {
    const std::size_t n = next_.fetch_add(1);
    return n < script.size() ? script[n]() : peer_account::other;
  }
  std::vector<std::function<peer_account()>> script;

 private:
  mutable std::atomic<std::size_t> next_{0};
};

// Whether `runs` reaches `count` within `patience`.
bool runs_reach(const std::atomic<int>& runs, int count, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (runs.load() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// In one batch an own connection gets its thread before the next connection is judged, and a
// refusal is answered only after the batch: a flood of refusals never stands before the owner.
TEST(ServerAccept, OwnConnectionsGetTheirThreadsBeforeRefusalsAreAnswered) {
  auto judge = std::make_shared<scripted_judge>();
  std::promise<void> own_queued, own_queued_behind;
  std::atomic<int> refused_fd{-1};
  std::atomic<bool> refusal_came_first{false}, own_waited_for_the_batch{false};
  std::atomic<std::atomic<int>*> runs{nullptr};
  judge->script = {
      // A refused connection first, judged once the own one is queued behind it...
      [queued = own_queued.get_future().share()] {
        queued.wait_for(5s);
        return peer_account::other;
      },
      // ...whose refusal must not have been answered when the own one is judged.
      [&] {
        pollfd p{refused_fd.load(), POLLIN, 0};
        refusal_came_first = ::poll(&p, 1, 0) > 0;
        return peer_account::own;
      },
      // Then an own connection first, judged once a refused one is queued behind it...
      [queued = own_queued_behind.get_future().share()] {
        queued.wait_for(5s);
        return peer_account::own;
      },
      // ...which is judged only after the own request has run on its thread.
      [&] {
        own_waited_for_the_batch = !runs_reach(*runs.load(), 2, 5s);
        return peer_account::other;
      },
  };
  stoppable_server s({5s, 5s, 5s}, judge);
  ASSERT_TRUE(s.server);
  runs = &s.runs;

  const int refused = test::connect_loopback(s.port);
  refused_fd = refused;
  const int own = test::connect_loopback(s.port);
  ASSERT_TRUE(send_all(own, s.post("n=1")));
  own_queued.set_value();
  EXPECT_THAT(read_one_answer(own), HasSubstr("ran:n=1"));
  EXPECT_THAT(read_until_close(refused).raw, testing::StartsWith("HTTP/1.1 403 "));
  EXPECT_FALSE(refusal_came_first) << "a refusal was answered before the own connection's thread";

  const int first = test::connect_loopback(s.port);
  ASSERT_TRUE(send_all(first, s.post("n=2")));
  const int behind = test::connect_loopback(s.port);
  own_queued_behind.set_value();
  EXPECT_THAT(read_one_answer(first), HasSubstr("ran:n=2"));
  EXPECT_THAT(read_until_close(behind).raw, testing::StartsWith("HTTP/1.1 403 "));
  EXPECT_FALSE(own_waited_for_the_batch) << "the own connection's thread waited for the batch";
  for (int fd : {refused, own, first, behind}) ::close(fd);
}

TEST(ServerListen, ReportsAPortInUse) {
  auto r = std::make_shared<router>("key", route_table());
  auto first = http_server::listen("127.0.0.1", 0, r, {test_timeouts, nullptr});
  ASSERT_TRUE(first);
  auto second = http_server::listen("127.0.0.1", (*first)->port(), r, {test_timeouts, nullptr});
  ASSERT_FALSE(second);
  EXPECT_THAT(second.message(), HasSubstr(std::to_string((*first)->port())));
}

}  // namespace
}  // namespace vf
