// Load on the real program over loopback: stalled connections, many clients at once and many
// converter runs at once. Every loop is bounded in count and time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program.hpp"
#include "support/http_client.hpp"
#include "support/loopback_socket.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EndsWith;
using testing::HasSubstr;

TEST(Load, TwoHundredStalledRequestsLeaveThePageAnsweringAndAreReleased) {
#if !defined(__linux__)
  GTEST_SKIP() << "counts the program's threads and descriptors in /proc, which only Linux has";
#endif
  program_dir dir;
  running_program prog(dir);
  ASSERT_TRUE(prog.wait_page_opened()) << "the program never opened its page in the browser";
  const std::size_t threads_before = prog.thread_count();
  const std::size_t fds_before = prog.open_fd_count();

  // Each sends half a request line and its headers, then nothing more.
  std::vector<int> stalled;
  const std::string half =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program_port) + "\r\nAccept: text/ht";
  for (int i = 0; i < 200; ++i) {
    int fd = connect_loopback(program_port);
    ASSERT_GE(fd, 0) << "connection " << i;
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(half.size()));
    stalled.push_back(fd);
  }
  EXPECT_TRUE(wait_until(5s, [&] { return prog.thread_count() >= threads_before + 200; }))
      << "every stalled connection is held by a thread of its own";

  for (int i = 0; i < 20; ++i) {
    auto page = http_get(program_port, "/");
    ASSERT_TRUE(page) << "request " << i;
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->body, EndsWith("</html>\n"));
  }

  for (int fd : stalled) ::close(fd);
  EXPECT_TRUE(wait_until(
      10s,
      [&] { return prog.thread_count() <= threads_before && prog.open_fd_count() <= fds_before; }))
      << "threads " << prog.thread_count() << " (were " << threads_before << "), descriptors "
      << prog.open_fd_count() << " (were " << fds_before << ")";
  auto after = http_get(program_port, "/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

#if defined(__linux__)
// The processor time the process has used so far, user and system, from /proc (Linux).
std::chrono::milliseconds cpu_time(pid_t pid) {
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return {};
  // After the name: state (field 3) ... utime (14), stime (15).
  const char* p = stat.c_str() + at + 2;
  for (int field = 3; field < 14; ++field) p = std::strchr(p, ' ') + 1;
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(p, &end, 10) + std::strtoull(end, nullptr, 10);
  const auto per_second = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  return std::chrono::milliseconds(ticks * 1000 / per_second);
}
#endif

// How the wait grows and where it stops is the schedule's (http/accept_backoff_test.cpp); here
// the real program, out of descriptors, is idle while it waits and serves again once they are
// free.
TEST(Load, OutOfDescriptorsTheServerWaitsAndThenServesAgain) {
#if !defined(__linux__)
  GTEST_SKIP() << "lowers the running program's descriptor limit with prlimit and reads its "
                  "processor time in /proc, which only Linux has";
#else
  program_dir dir;
  running_program prog(dir);
  ASSERT_TRUE(prog.lower_descriptor_limit(4));
  const std::size_t held = prog.open_fd_count();

  // Idle connections take the last descriptors; the ones after them wait unaccepted.
  std::vector<int> idle;
  for (int i = 0; i < 12; ++i) {
    int fd = connect_loopback(program_port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  ASSERT_TRUE(wait_until(start_bound, [&] { return prog.open_fd_count() >= held + 4; }))
      << "the program holds " << prog.open_fd_count() << " descriptors, not its limit of "
      << held + 4;

  // Its share of a processor over a second while it waits: a busy retry takes all it is given.
  const auto from = std::chrono::steady_clock::now();
  const auto before = cpu_time(prog.pid());
  std::this_thread::sleep_for(1s);
  const auto used = cpu_time(prog.pid()) - before;
  const auto window = std::chrono::steady_clock::now() - from;
  const double share = std::chrono::duration<double>(used) / window;
  EXPECT_LT(share, 0.25) << "accept is retried in a busy loop: " << used.count()
                         << " ms of processor time in "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(window).count()
                         << " ms";

  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(prog.restore_descriptor_limit());
  const auto freed = std::chrono::steady_clock::now();
  auto answer = std::async(std::launch::async, [] { return http_get(program_port, "/"); });
  if (answer.wait_for(start_bound) != std::future_status::ready) {
    ::kill(prog.pid(), SIGKILL);  // ends the request that waits for it
    FAIL() << "the program did not serve again within " << start_bound.count()
           << " s of descriptors being free";
  }
  const auto resumed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - freed);
  auto page = answer.get();
  ASSERT_TRUE(page) << "the program no longer answers";
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, EndsWith("</html>\n"));
  std::cout << "[ figures  ] out of descriptors: " << used.count()
            << " ms of processor time in 1 s; served again " << resumed.count()
            << " ms after descriptors were free\n";
#endif
}

TEST(Load, AThousandRequestsFromFiftyClientsAllGetTheirAnswer) {
  program_dir dir;
  const std::string sample = "0123456789abcdef";
  dir.add_file("output/sample.txt", sample);
  running_program prog(dir);

  struct expectation {
    const char* target;
    header_list headers;
    const char* method;
    int status;
  };
  // One client's round: the page, its HEAD, a download, a range of it and a missing path.
  const std::vector<expectation> round = {
      {"/", {}, "GET", 200},
      {"/", {}, "HEAD", 200},
      {"/files/sample.txt", {}, "GET", 200},
      {"/files/sample.txt", {{"Range", "bytes=2-5"}}, "GET", 206},
      {"/nothing", {}, "GET", 404},
  };
  auto answer_is_whole = [&](const expectation& e, const http_reply& r) {
    if (r.status != e.status) return false;
    if (e.method == std::string_view("HEAD")) return r.body.empty();
    if (e.status == 206) return r.body == sample.substr(2, 4);
    if (e.target == std::string_view("/files/sample.txt")) return r.body == sample;
    if (e.status == 200) return r.body.ends_with("</html>\n");
    return true;
  };

  std::atomic<int> answered{0}, wrong{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 20; ++i) {
        const auto& e = round[(c + i) % round.size()];
        auto r = http_get(program_port, e.target, e.headers, e.method);
        ++answered;
        if (!r || !answer_is_whole(e, *r)) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  EXPECT_EQ(answered.load(), 1000);
  EXPECT_EQ(wrong.load(), 0);
  std::cout << "[ figures  ] 1000 requests from 50 clients in " << took.count() << " ms\n";
}

TEST(Load, ThirtyTwoRunsAtOnceEachGetTheirOwnWholeLog) {
  program_dir dir;
  dir.add_converter("tagged_writer.py");
  running_program prog(dir);
  const std::string script = (dir.base() / "versefold_propresenter_mvp.py").string();

  // What tagged_writer.py writes for that title, as the log shows it.
  auto expected_log = [&](const std::string& title, int code) {
    std::string log = "$ python3 " + script + " " + title + " --output-dir " +
                      dir.output().string() + " --lines-per-slide 2 --max-line-length 30\n\n";
    char line[64];
    for (const char* stream : {"out", "err"}) {
      for (int i = 0; i < 500; ++i) {
        std::snprintf(line, sizeof line, "%s %s %03d\n", title.c_str(), stream, i);
        log += line;
      }
    }
    return log + "\n[exit code: " + std::to_string(code) + "]";
  };

  constexpr int runs = 32;
  std::vector<std::optional<http_reply>> replies(runs);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> posts;
  for (int n = 0; n < runs; ++n) {
    posts.emplace_back([&, n] {
      char title[16];
      std::snprintf(title, sizeof title, "run-%02d", n);
      replies[n] = post_run(run_body(dir, title));
    });
  }
  for (auto& t : posts) t.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  for (int n = 0; n < runs; ++n) {
    char title[16];
    std::snprintf(title, sizeof title, "run-%02d", n);
    SCOPED_TRACE(title);
    ASSERT_TRUE(replies[n]);
    EXPECT_EQ(replies[n]->status, 200);
    auto log = log_of(replies[n]->body);
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, expected_log(title, n));
    EXPECT_EQ(file_text(dir.output() / (std::string(title) + ".txt")), std::string(title) + "\n");
  }
  std::cout << "[ figures  ] " << runs << " runs of half a second at once in " << took.count()
            << " ms\n";
}

}  // namespace
}  // namespace vf::test
