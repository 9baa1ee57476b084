// HTTP as real clients speak it, against the real program: HTTP/1.0 keep-alive, Expect:
// 100-continue, transfer codings the server cannot frame, trailer fields, and the refusals a
// person may meet in the browser.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/program.hpp"
#include "support/loopback_socket.hpp"
#include "support/page_excerpt.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

const std::string host_line = "Host: 127.0.0.1:" + std::to_string(program_port) + "\r\n";

// One client connection that sends raw bytes and reads with a time limit.
class raw_connection {
 public:
  raw_connection() : fd_(connect_loopback(program_port)) {}
  ~raw_connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until `enough` holds for what was read (appended to `got`), the server closes, or
  // `patience` passes; gives whether `enough` held.
  template <class Enough>
  bool read_until(Enough enough, std::chrono::milliseconds patience = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!enough(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        return enough(got);
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads one whole answer framed by Content-Length, taken off the front of `got`.
  std::optional<std::string> read_answer(std::chrono::milliseconds patience = 5s) {
    auto whole = [](const std::string& s) -> std::size_t {
      const auto end = s.find("\r\n\r\n");
      if (end == std::string::npos) return 0;
      auto at = s.find("Content-Length: ");
      if (at == std::string::npos || at > end) return end + 4;
      const std::size_t length = std::stoul(s.substr(at + 16));
      return s.size() >= end + 4 + length ? end + 4 + length : 0;
    };
    if (!read_until([&](const std::string& s) { return whole(s) > 0; }, patience))
      return std::nullopt;
    const std::size_t n = whole(got);
    std::string answer = got.substr(0, n);
    got.erase(0, n);
    return answer;
  }
  std::string got;
  bool closed = false;

 private:
  int fd_;
};

// `form` as a chunked body: one chunk, the last chunk, then `trailers` and the body's end.
std::string chunked(const std::string& form, const std::string& trailers = {}) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", form.size());
  return size + ("\r\n" + form + "\r\n0\r\n" + trailers + "\r\n");
}

std::string chunked_post(const std::string& form, const std::string& trailers) {
  return "POST /run HTTP/1.1\r\n" + host_line +
         "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" +
         chunked(form, trailers);
}

std::string form_post(const std::string& form, const std::string& extra_headers = {}) {
  return "POST /run HTTP/1.1\r\n" + host_line + extra_headers +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(form.size()) + "\r\n\r\n" + form;
}

TEST(HttpClients, AnHttp10KeepAliveClientIsToldTheConnectionStays) {
  program_dir dir;
  running_program prog(dir);
  raw_connection c;
  ASSERT_TRUE(c.connected());
  const std::string get = "GET / HTTP/1.0\r\n" + host_line + "Connection: keep-alive\r\n\r\n";
  for (int i = 0; i < 2; ++i) {  // as `ab -k -n 2` asks
    SCOPED_TRACE(i);
    ASSERT_TRUE(c.send(get));
    auto answer = c.read_answer();
    ASSERT_TRUE(answer) << "no whole answer came: " << c.got;
    EXPECT_THAT(*answer, StartsWith("HTTP/1.1 200 "));
    EXPECT_TRUE(test::page_has(*answer, "\r\nConnection: keep-alive\r\n"));
    EXPECT_TRUE(test::page_has(*answer, "</html>\n"));
  }

  // Without the keep-alive token an HTTP/1.0 client gets its answer and the close.
  raw_connection plain;
  ASSERT_TRUE(plain.send("GET / HTTP/1.0\r\n" + host_line + "\r\n"));
  EXPECT_TRUE(plain.read_until([&](const std::string&) { return plain.closed; }));
  EXPECT_THAT(plain.got, StartsWith("HTTP/1.1 200 "));
}

TEST(HttpClients, Expect100ContinueIsAnsweredBeforeTheBody) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);
  const std::string form = run_body(dir, "continued");
  const std::string request = form_post(form, "Expect: 100-continue\r\n");
  const std::string head = request.substr(0, request.size() - form.size());

  raw_connection c;
  ASSERT_TRUE(c.send(head));
  const std::string go_ahead = "HTTP/1.1 100 Continue\r\n\r\n";
  ASSERT_TRUE(
      c.read_until([&](const std::string& s) { return s.size() >= go_ahead.size(); }, 900ms))
      << "curl waits a second for this before it sends the body anyway";
  EXPECT_EQ(c.got, go_ahead);
  c.got.clear();
  ASSERT_TRUE(c.send(form));
  auto answer = c.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_THAT(*answer, StartsWith("HTTP/1.1 200 "));
  EXPECT_TRUE(fs::exists(dir.output() / "continued.txt"));

  // A body refused from its head alone gets the final answer at once, no go-ahead.
  raw_connection big;
  ASSERT_TRUE(big.send(
      "POST /run HTTP/1.1\r\n" + host_line +
      "Expect: 100-continue\r\nContent-Length: " + std::to_string(2 * 1024 * 1024) + "\r\n\r\n"));
  ASSERT_TRUE(big.read_until([&](const std::string&) { return big.closed; }, 900ms));
  EXPECT_THAT(big.got, StartsWith("HTTP/1.1 413 "));
}

TEST(HttpClients, ATransferCodingThatDoesNotEndInChunkedIs400AndClosesTheConnection) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);
  // The "body" is a whole second request: read as one, it would run the converter.
  const std::string smuggled = form_post(run_body(dir, "smuggled"));
  for (const std::string coding : {"gzip", "chunked, identity", "xchunked", "identity"}) {
    SCOPED_TRACE(coding);
    raw_connection c;
    ASSERT_TRUE(c.send("POST /run HTTP/1.1\r\n" + host_line +
                       "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: " +
                       coding + "\r\n\r\n" + smuggled));
    EXPECT_TRUE(c.read_until([&](const std::string&) { return c.closed; }));
    EXPECT_TRUE(c.closed) << "the connection ends";
    EXPECT_THAT(c.got, StartsWith("HTTP/1.1 400 "));
    EXPECT_EQ(c.got.find("HTTP/1.1", 1), std::string::npos) << "one answer only: " << c.got;
  }
  // The barrier: each connection was closed by the program, so a request read from it would
  // have run, and been answered, before; and a later run of the program's own is answered.
  auto after = post_run(run_body(dir, "after"));
  ASSERT_TRUE(after);
  EXPECT_TRUE(fs::exists(dir.output() / "after.txt")) << "the run after them did not run";
  EXPECT_FALSE(fs::exists(dir.output() / "smuggled.txt")) << "the smuggled request ran";
}

TEST(HttpClients, ACodingBesidesChunkedIs501AndRunsNothing) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);
  const std::string chunked_form = chunked(run_body(dir, "coded"));
  for (const std::string codings :
       {"Transfer-Encoding: gzip, chunked\r\n", "Transfer-Encoding: identity ,\tchunked\r\n",
        "Transfer-Encoding: chunked, chunked\r\n",
        "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"}) {
    SCOPED_TRACE(codings);
    raw_connection c;
    ASSERT_TRUE(c.send("POST /run HTTP/1.1\r\n" + host_line +
                       "Content-Type: application/x-www-form-urlencoded\r\n" + codings + "\r\n" +
                       chunked_form));
    EXPECT_TRUE(c.read_until([&](const std::string&) { return c.closed; }));
    EXPECT_TRUE(c.closed) << "the connection ends";
    EXPECT_THAT(c.got, StartsWith("HTTP/1.1 501 "));
  }
  // A run answers only once it has ended, so the closed connections above ran nothing.
  EXPECT_FALSE(fs::exists(dir.output() / "coded.txt"));
  // Chunked alone, with an empty list element and another case, is read as the form.
  auto plain =
      send_raw(program_port, "POST /run HTTP/1.1\r\n" + host_line +
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Transfer-Encoding: , Chunked\r\nConnection: close\r\n\r\n" +
                                 chunked_form);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_TRUE(fs::exists(dir.output() / "coded.txt"));
}

// An HTTP/1.0 message with Transfer-Encoding has faulty framing, whatever it names and even
// with a Content-Length beside it: 400, and the connection ends there, whatever the request
// asked of it.
TEST(HttpClients, AnHttp10RequestWithATransferCodingIs400AndClosesTheConnection) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);
  const std::string chunked_form = chunked(run_body(dir, "framed"));
  const std::string next = form_post(run_body(dir, "next"));
  for (const std::string& extra :
       {std::string(), "Content-Length: " + std::to_string(chunked_form.size()) + "\r\n"}) {
    SCOPED_TRACE(extra);
    raw_connection c;
    ASSERT_TRUE(c.send("POST /run HTTP/1.0\r\n" + host_line +
                       "Content-Type: application/x-www-form-urlencoded\r\n"
                       "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n" +
                       extra + "\r\n" + chunked_form + next));
    EXPECT_TRUE(c.read_until([&](const std::string&) { return c.closed; }));
    EXPECT_TRUE(c.closed) << "the connection ends";
    EXPECT_THAT(c.got, StartsWith("HTTP/1.1 400 "));
    EXPECT_EQ(c.got.find("HTTP/1.1", 1), std::string::npos) << "one answer only: " << c.got;
  }
  EXPECT_FALSE(fs::exists(dir.output() / "framed.txt"));
  EXPECT_FALSE(fs::exists(dir.output() / "next.txt"));
}

// A NUL in a posted value cannot stand in the page: the form and the command line shown give
// U+FFFD in its place.
TEST(HttpClients, APostedNulIsShownAsTheReplacementCharacter) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);
  auto r = post_run(run_body(dir, std::string("a\0b", 3)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find('\0'), std::string::npos) << "a raw NUL stands in the page";
  EXPECT_THAT(r->body, HasSubstr("value=\"a\uFFFDb\""));
  const std::size_t log = r->body.find("class=\"logs\"");
  ASSERT_NE(log, std::string::npos);
  EXPECT_NE(r->body.find("a\uFFFDb", log), std::string::npos) << "the command line shown";
}

TEST(HttpClients, TrailerFieldsAreNeverReadAsHeaderFields) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);
  struct trailer_case {
    const char* title;
    std::string trailers;
  };
  const trailer_case cases[] = {
      {"second_host", "Host: evil.example\r\n"},
      {"other_type", "Content-Type: text/plain\r\n"},
      {"foreign_origin", "Origin: http://evil.example\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto r = send_raw(program_port, chunked_post(run_body(dir, c.title), c.trailers));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(fs::exists(dir.output() / (std::string(c.title) + ".txt")));
  }
}

TEST(HttpClients, RefusalsAPersonMayMeetOpenWithARussianSentence) {
  program_dir dir;
  dir.add_converter("writes_file.py");
  running_program prog(dir);
  const std::string form = run_body(dir, "ran");
  struct refusal_case {
    std::string bytes;
    int status;
    const char* sentence;
  };
  const refusal_case cases[] = {
      {"GET /open/kept%2.txt HTTP/1.1\r\n" + host_line + "\r\n", 400, "Запрос составлен неверно"},
      {"GET /%zz HTTP/1.1\r\n" + host_line + "\r\n", 400, "Запрос составлен неверно"},
      {"POST /run HTTP/1.1\r\n" + host_line +
           "Transfer-Encoding: gzip, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       501, "Запрос закодирован так"},
      {form_post(form + "&artist=%C3%28"), 400, "Запрос составлен неверно"},
      {"POST /run HTTP/1.1\r\n" + host_line + "Content-Length: 2000000\r\n\r\n", 413,
       "Запрос слишком велик"},
      {form_post(form, "X-Filler: " + std::string(9000, 'f') + "\r\n"), 431,
       "Заголовки запроса слишком велики"},
      {"POST /run HTTP/1.1\r\n" + host_line + "Content-Type: text/plain\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form,
       415, "Форма пришла не в том виде"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto r = send_raw(program_port, c.bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_THAT(r->body, StartsWith(c.sentence));
    EXPECT_THAT(r->header("Content-Type").value_or(""), HasSubstr("charset=utf-8"));
  }
  EXPECT_FALSE(fs::exists(dir.output() / "ran.txt"));
}

}  // namespace
}  // namespace vf::test
