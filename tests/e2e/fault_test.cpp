// Faults on the real program: converters that are killed, leave children behind or write a lot,
// clients that leave in the middle of a run, and requests that must be refused. After each the
// program goes on serving, and a refused request runs and opens nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/program.hpp"
#include "support/html_text.hpp"
#include "support/http_client.hpp"
#include "support/loopback_socket.hpp"
#include "support/page_excerpt.hpp"
#include "support/process_sockets.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

void expect_page_answers() {
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page) << "the program no longer answers";
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, EndsWith("</html>\n"));
}

TEST(Faults, AConverterKilledFromOutsideShowsItsSignal) {
  program_dir dir;
  dir.add_converter("waits_to_be_killed.py");
  running_program prog(dir);

  auto reply = std::async(std::launch::async, [&] { return post_run(run_body(dir, "victim")); });
  const fs::path pid_file = dir.output() / "victim.pid";
  ASSERT_TRUE(wait_until(10s, [&] { return fs::exists(pid_file); }));
  expect_page_answers();  // served while the run waits
  ASSERT_EQ(::kill(std::stoi(file_text(pid_file)), SIGKILL), 0);

  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  auto r = reply.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(log_of(r->body).value_or(""), EndsWith("\nwaiting\n\n[exit code: -9]"));
  expect_page_answers();
}

TEST(Faults, AChildHoldingTheConvertersPipesIsWaitedForAndTheLogIsWhole) {
  program_dir dir;
  dir.add_converter("leaves_child.py");
  running_program prog(dir);

  const auto started = std::chrono::steady_clock::now();
  auto r = post_run(run_body(dir, "Song"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r);
  EXPECT_GE(took, 1s) << "the answer waits for the streams to end, not for the converter alone";
  EXPECT_THAT(log_of(r->body).value_or(""),
              EndsWith("\nparent out\nchild out\nparent err\nchild err\n\n[exit code: 0]"));
}

// Two hundred megabytes on standard output and twenty on standard error, read at once: the page
// holds no more markup than the bound, each stream's first and last lines, and what it left out
// makes up the rest of the output.
TEST(Faults, TwoHundredMegabytesOfOutputAreReadAndShownByTheirFirstAndLastLines) {
  program_dir dir;
  dir.add_converter("both_streams_big.py");  // the title gives the MiB of standard output
  running_program prog(dir);

  // ctest gives this test 600 s (E2E_LONG in tests/CMakeLists.txt): the answer is waited for
  // well within that, so that a run that never ends says so.
  constexpr auto answer_bound = std::chrono::seconds(500);
  auto reply = std::async(std::launch::async, [&] { return post_run(run_body(dir, "200")); });
  if (reply.wait_for(answer_bound) != std::future_status::ready) {
    ::kill(prog.pid(), SIGKILL);  // ends the request that waits for it
    FAIL() << "no answer to the run within " << answer_bound.count() << " s";
  }
  auto r = reply.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto log = log_of(r->body);
  ASSERT_TRUE(log);
  EXPECT_LE(log->size(), output_bound);
  const std::uint64_t left_out = take_left_out_notes(*log);
  const std::size_t out_bytes = 200u * 1024 * 1024, err_bytes = 200u * 100 * 1024;
  const std::string tail = "\n[exit code: 0]";
  const std::size_t head = log->find("\n\n") + 2;  // after the command line
  ASSERT_TRUE(log->substr(head).starts_with("oooo")) << log->substr(0, head + 100);
  EXPECT_THAT(*log, EndsWith("e\n" + tail));
  EXPECT_EQ(log->size() - head - tail.size() + left_out, out_bytes + err_bytes);
  const auto shown_o = std::count(log->begin(), log->end(), 'o');
  EXPECT_GT(shown_o, 1024 * 1024) << "standard output's last lines";
  expect_page_answers();
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof digest + 1];
  return sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
}

// A long log is sent in pieces of itself around the page's other parts; the answer must be the
// very bytes of the page rendered whole. The converter repeats a block of known bytes (markup to
// escape in its first lines, Cyrillic, CR LF and bare CR, then plain lines), so the log that the
// page must show is known: the page with no output, with the escaped output put in its log.
TEST(Faults, ALongLogGivesThePageWithEveryByteOfItInPlace) {
  std::string out_block = "<b>&amp;\"quoted\" 'apostrophes'</b>\r\nБлагодать\rпрогресс 50%\r\n";
  while (out_block.size() < 1024 * 1024 - 100) out_block += "0123456789 plain line of the log\n";
  const std::string err_block =
      "предупреждение: <warn> & \"more\"\r\n" + std::string(100 * 1024, 'e') + "\n";
  const auto cleaned = [](std::string s) {
    std::string t;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r') {
        t += '\n';
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      } else {
        t += s[i];
      }
    }
    return t;
  };

  program_dir dir;
  dir.add_converter("repeats_pattern.py");
  dir.add_file("out.txt", out_block);
  dir.add_file("err.txt", err_block);
  running_program prog(dir);

  dir.add_file("count.txt", "0");
  // The pages are compared without the paragraphs their logs are cut into.
  auto empty = post_run(run_body(dir, "Song"));
  ASSERT_TRUE(empty);
  empty->body = without_log_blocks(empty->body);
  const std::string tail = "\n[exit code: 0]</div>";
  const std::size_t log_end = empty->body.find(tail);
  ASSERT_NE(log_end, std::string::npos) << empty->body;

  const int count = 15;  // within the bound: 16.5 MB
  dir.add_file("count.txt", std::to_string(count));
  auto full = post_run(run_body(dir, "Song"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  full->body = without_log_blocks(full->body);

  std::string expected = empty->body.substr(0, log_end);
  const std::string out_html = html_escape(cleaned(out_block)),
                    err_html = html_escape(cleaned(err_block));
  expected.reserve(empty->body.size() + count * (out_html.size() + err_html.size()));
  for (int i = 0; i < count; ++i) expected += out_html;
  for (int i = 0; i < count; ++i) expected += err_html;
  expected += empty->body.substr(log_end);
  ASSERT_GT(expected.size(), 16u * 1000 * 1000);
  EXPECT_EQ(full->body.size(), expected.size());
  EXPECT_EQ(sha256_hex(full->body), sha256_hex(expected));
}

TEST(Faults, AClientThatLeavesMidRunLeavesTheConverterToFinish) {
  program_dir dir;
  dir.add_converter("slow_writer.py");  // sleeps a second, then writes "<title>.txt"
  running_program prog(dir);

  const std::string body = run_body(dir, "Left");
  const std::string request =
      "POST /run HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program_port) +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = connect_loopback(program_port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(200ms);  // the converter has started
  ::close(fd);

  expect_page_answers();
  EXPECT_TRUE(wait_until(10s, [&] { return fs::exists(dir.output() / "Left.txt"); }))
      << "the converter ran to its end";
  // The barrier: the program has let the connection go, after writing its answer into it.
  EXPECT_TRUE(wait_until(10s, [&] { return held_connections(prog.pid()) == 0; }))
      << "the program still holds the connection the client left";
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page_has(page->body, "<div class=\"file-name\">Left.txt</div>"));
  EXPECT_FALSE(prog.wait_exit(0ms)) << "the program is still running";
}

// Starts a download of `target`, reads a little of it and drops the connection with a reset,
// as a browser does when its user cancels the download.
void cancel_download(const std::string& target) {
  int fd = connect_loopback(program_port);
  ASSERT_GE(fd, 0);
  const std::string req =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program_port) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  char buf[16 * 1024];
  ASSERT_GT(::recv(fd, buf, sizeof buf, MSG_WAITALL), 0);
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

TEST(Faults, CancelledDownloadsEndOnlyTheirConnections) {
  program_dir dir;
  dir.add_file("output/big.bin", std::string(24u * 1024 * 1024, 'b'));
  running_program prog(dir);

  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    cancel_download("/files/big.bin");
    // The barrier: the program has let the connection go, its send having met the reset.
    EXPECT_TRUE(wait_until(10s, [&] { return held_connections(prog.pid()) == 0; }))
        << "the program still holds the cancelled download's connection";
  }
  EXPECT_FALSE(prog.wait_exit(0ms)) << "the program ended: " << prog.stderr_text();
  expect_page_answers();
  auto whole = http_get(program_port, "/files/big.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 24u * 1024 * 1024);
}

TEST(Faults, BadRequestsGetTheirRefusalAndRunOrOpenNothing) {
  program_dir dir;
  dir.add_converter("writes_file.py");  // any run would write "<title>.txt"
  dir.add_file("output/kept.txt", "kept\n");
  running_program prog(dir);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(program_port) + "\r\n";
  auto post = [&](const std::string& headers, const std::string& body) {
    return "POST /run HTTP/1.1\r\n" + headers +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string form = run_body(dir, "ran");
  auto post_as = [&](const std::string& type, const std::string& body) {
    return "POST /run HTTP/1.1\r\n" + host + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };

  struct bad_case {
    const char* name;
    std::string bytes;
    int status;
  };
  const bad_case cases[] = {
      {"body_past_limit",
       "POST /run HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(1024 * 1024 + 1) +
           "\r\n\r\n" + form,
       413},
      {"chunk_past_limit",
       "POST /run HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n100001\r\n" + form,
       413},
      {"headers_past_limit", post(host + "X-Filler: " + std::string(9000, 'f') + "\r\n", form),
       431},
      {"invalid_utf8_in_form", post(host, form + "&artist=%C3%28"), 400},
      {"raw_invalid_utf8_in_form", post(host, form + "&artist=\xD0("), 400},
      {"multipart_form", post_as("multipart/form-data; boundary=x", form), 415},
      {"plain_text_form", post_as("text/plain", form), 415},
      {"malformed_escape_in_path", "GET /open/kept%2.txt HTTP/1.1\r\n" + host + "\r\n", 400},
      {"raw_invalid_utf8_in_path", "GET /open/kept\xFF.txt HTTP/1.1\r\n" + host + "\r\n", 400},
      {"foreign_host", post("Host: evil.example\r\n", form), 403},
      {"foreign_host_own_port", post("Host: evil.example:5050\r\n", form), 403},
      {"foreign_origin", post(host + "Origin: http://evil.example\r\n", form), 403},
      {"cross_site_open",
       "GET /open/kept.txt HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n", 403},
      {"foreign_host_open", "GET /open/kept.txt HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = send_raw(program_port, c.bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_THAT(r->header("Content-Type").value_or(""), StartsWith("text/plain"));
    expect_page_answers();
  }
  EXPECT_FALSE(fs::exists(dir.output() / "ran.txt")) << "no converter ran";
  EXPECT_THAT(dir.opened_besides_the_page(), IsEmpty()) << "nothing was opened";
  EXPECT_EQ(file_text(dir.output() / "kept.txt"), "kept\n");

  // The same form, well made, runs.
  auto good = send_raw(program_port, post(host, form));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_TRUE(fs::exists(dir.output() / "ran.txt"));
}

}  // namespace
}  // namespace vf::test
