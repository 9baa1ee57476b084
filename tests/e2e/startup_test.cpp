// Start-up of the real program: the output folder, its own path, and the browser case.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/program.hpp"
#include "support/http_client.hpp"
#include "support/loopback_socket.hpp"

namespace vf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

program_setup not_waiting() {
  program_setup s;
  s.wait_listening = false;
  return s;
}

// For a program started while the test itself holds the port.
program_setup beside_the_tests_listener() {
  program_setup s = not_waiting();
  s.port_held_by_test = true;
  return s;
}

// Waits for `prog` to listen, then checks that it serves the page and has said nothing on
// standard error (no address it could not have).
void expect_serving_quietly(const running_program& prog) {
  ASSERT_TRUE(wait_for_port(program_port, start_bound)) << prog.stderr_text();
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(prog.stderr_text().empty()) << prog.stderr_text();
}

program_setup started_as(fs::path exe) {
  program_setup s;
  s.executable = std::move(exe);
  return s;
}

// A desktop session's soft limit (launchd's 256, 1024 on Linux) would be reached by a few
// hundred held connections. The program is started with a soft limit of 256 set in its own
// process only, and its limits are read where every system shows them: in a child of its own,
// the browser opener, which inherits them.
TEST(Startup, RaisesTheSoftOpenFileLimitToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit is too low to see a raise";
  program_dir dir;
  const std::string records_limits = "#!/bin/sh\n"
                                     "d=\"$(dirname \"$0\")/..\"\n"
                                     "ulimit -S -n >> \"$d/limits.txt\"\n"
                                     "ulimit -H -n >> \"$d/limits.txt\"\n";
  dir.add_file("bin/xdg-open", records_limits, true);
  dir.add_file("bin/open", records_limits, true);
  program_setup low;
  low.executable = dir.add_file("start-low.sh",
                                "#!/bin/sh\n"
                                "ulimit -S -n 256 || exit 99\n"
                                "exec \"$(dirname \"$0\")/versefold-web\"\n",
                                true);
  running_program prog(dir, low);
  const fs::path limits = dir.base() / "limits.txt";
  const auto lines = [&] {
    const std::string text = file_text(limits);
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(wait_until(5s, [&] { return lines() >= 2; })) << prog.stderr_text();
  std::istringstream in(file_text(limits));
  std::string soft, hard;
  in >> soft >> hard;
  // Darwin refuses a soft limit above OPEN_MAX (10240), so the program stops there.
#if defined(__APPLE__)
  const std::string wanted =
      hard == "unlimited" || std::stoull(hard) > 10240 ? "10240" : hard;
#else
  const std::string wanted = hard;
#endif
  EXPECT_NE(soft, "256");
  EXPECT_EQ(soft, wanted);
}

TEST(Startup, MakesAMissingOutputFolderAndServesThePage) {
  program_dir dir;
  running_program prog(dir);
  EXPECT_TRUE(fs::is_directory(dir.output()));
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Готово к работе."), std::string::npos);
  EXPECT_NE(page->body.find("value=\"" + dir.output().string() + "\""), std::string::npos);
}

TEST(Startup, LeavesAnExistingOutputFolderUntouched) {
  program_dir dir;
  dir.add_file("output/keep.pro", "kept");
  running_program prog(dir);
  EXPECT_EQ(file_text(dir.output() / "keep.pro"), "kept");
}

TEST(Startup, PlainFileNamedOutputStopsTheProgramBeforeListening) {
  program_dir dir;
  dir.add_file("output", "not a folder");
  running_program prog(dir, not_waiting());
  auto status = prog.wait_exit(start_bound);
  ASSERT_TRUE(status) << "the program kept running";
  EXPECT_NE(*status, 0);
  EXPECT_NE(prog.stderr_text().find("output"), std::string::npos) << prog.stderr_text();
  EXPECT_FALSE(port_open(program_port));
  EXPECT_TRUE(dir.opened().empty());
}

TEST(Startup, StartedThroughASymbolicLinkUsesTheRealFolder) {
  program_dir dir;
  temp_dir elsewhere;
  fs::create_symlink(dir.program(), elsewhere.path() / "versefold-web");
  running_program prog(dir, started_as(elsewhere.path() / "versefold-web"));
  EXPECT_TRUE(fs::is_directory(dir.output()));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "output"));
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("value=\"" + dir.output().string() + "\""), std::string::npos);
}

// The Mac's app bundle: the program in NAME.app/Contents/MacOS keeps its output folder and
// finds its converter beside the bundle, where the Finder shows them, never inside it.
TEST(Startup, InsideAnAppBundleTheOutputFolderIsBesideTheBundle) {
  program_dir dir;
  const fs::path inside = dir.base() / "Versefold → ProPresenter Web.app" / "Contents" / "MacOS";
  fs::create_directories(inside);
  fs::rename(dir.program(), inside / "versefold-web");
  running_program prog(dir, started_as(inside / "versefold-web"));
  EXPECT_TRUE(fs::is_directory(dir.output()));
  EXPECT_FALSE(fs::exists(inside / "output"));
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("value=\"" + dir.output().string() + "\""), std::string::npos);
}

// Once its window is closed, the program waits for its runs through the window module, which
// goes on answering the desktop meanwhile (on the Mac, a logout's quit event), and then ends;
// the module was told the output folder, which the Dock's menu opens.
TEST(Startup, AfterTheWindowTheModuleIsAskedToFinishAndTheProgramEnds) {
  program_dir dir;
  dir.add_closing_module();
  running_program prog(dir, not_waiting());
  const auto status = prog.wait_exit(10s);
  ASSERT_TRUE(status) << "the program kept running after its window was closed";
  EXPECT_EQ(*status, 0) << prog.stderr_text();
  EXPECT_EQ(file_text(dir.base() / "window.txt"),
            "output folder: " + dir.output().string() + "\nfinish asked\nfinish returned\n");
  EXPECT_TRUE(dir.opened().empty());
}

TEST(Startup, OpensThePageAddressAfterAboutASecond) {
  program_dir dir;
  auto started = std::chrono::steady_clock::now();
  running_program prog(dir);
  while (dir.opened().empty() && std::chrono::steady_clock::now() - started < 5s)
    std::this_thread::sleep_for(20ms);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(dir.opened(), std::vector<std::string>{"http://127.0.0.1:5050"});
  EXPECT_GE(waited, 900ms);
  // It goes on serving after the browser was opened.
  auto page = http_get(program_port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(prog.stdout_text().empty());
  EXPECT_TRUE(prog.stderr_text().empty()) << prog.stderr_text();
}

TEST(Startup, PortTakenIsReportedAndTheBrowserStillOpens) {
  program_dir first_dir;
  running_program first(first_dir);
  program_dir dir;
  running_program prog(dir, beside_the_tests_listener());
  auto status = prog.wait_exit(start_bound);
  ASSERT_TRUE(status);
  EXPECT_NE(prog.stderr_text().find("5050"), std::string::npos) << prog.stderr_text();
  // The opener is not waited for, so it may write its record after the program has ended.
  ASSERT_TRUE(wait_until(5s, [&] { return !dir.opened().empty(); }));
  EXPECT_EQ(dir.opened(), std::vector<std::string>{"http://127.0.0.1:5050"});
}

// Started from the menu, a second copy has no terminal for its standard error: the desktop
// tells its user (through the window module's notifications), while the first copy goes on
// serving.
TEST(Startup, ASecondCopyTellsTheDesktopThatTheAddressIsTaken) {
  program_dir first_dir;
  running_program first(first_dir);
  program_dir dir;
  dir.add_notice_module();
  running_program prog(dir, beside_the_tests_listener());
  ASSERT_TRUE(prog.wait_exit(start_bound));
  ASSERT_TRUE(wait_until(5s, [&] { return dir.notified().size() >= 2; }));
  std::string said;
  for (const auto& line : dir.notified()) said += line + "\n";
  EXPECT_NE(said.find("Versefold → ProPresenter Web\n"), std::string::npos) << said;
  EXPECT_NE(said.find("не смогла открыть адрес http://127.0.0.1:5050"), std::string::npos) << said;
  EXPECT_NE(said.find("вероятно, программа уже запущена"), std::string::npos) << said;
  EXPECT_TRUE(first_dir.notified().empty());
  // Its standard error names the address it could not have, and no other: [::1] is the first
  // copy's too, and saying that "localhost" may reach another program would mislead.
  EXPECT_NE(prog.stderr_text().find("cannot listen on 127.0.0.1:5050"), std::string::npos)
      << prog.stderr_text();
  EXPECT_EQ(prog.stderr_text().find("localhost"), std::string::npos) << prog.stderr_text();
  EXPECT_EQ(http_get(program_port, "/").value().status, 200);
}

TEST(Startup, StartsAgainAtOnceAfterConnectionsItClosedFirst) {
  // What the user does after closing the window: the web view's keep-alive connections end
  // with the program, and an answer the server closed first went before. Both leave the
  // program's side of the connection in TIME_WAIT for a while.
  program_dir dir;
  std::optional<running_program> first(std::in_place, dir);
  const std::string closing = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program_port) +
                              "\r\nConnection: close\r\n\r\n";
  ASSERT_THAT(send_raw_until_close(program_port, closing), testing::StartsWith("HTTP/1.1 200 "));
  const int kept = connect_loopback(program_port);
  ASSERT_GE(kept, 0);
  const std::string keep_alive =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(program_port) + "\r\n\r\n";
  ASSERT_EQ(::send(kept, keep_alive.data(), keep_alive.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(keep_alive.size()));
  char some[256];
  ASSERT_GT(::recv(kept, some, sizeof some, 0), 0);
  first.reset();  // ends the program, which closes the kept connection first
  ::close(kept);

  running_program again(dir, not_waiting());
  expect_serving_quietly(again);
}

// A listener of the test's own on the program's port of `address`, closed when dropped.
class port_taker {
 public:
  explicit port_taker(std::uint32_t address = INADDR_LOOPBACK) : fd_(stream_socket()) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(program_port);
    a.sin_addr.s_addr = htonl(address);
    listening_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
  }
  ~port_taker() { ::close(fd_); }
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

// Another program on 127.0.0.2:5050 takes no connection meant for 127.0.0.1 or [::1], so it
// does not keep the program from serving there.
TEST(Startup, StartsBesideAListenerOnAnotherLoopbackAddressOfThePort) {
  port_taker other(INADDR_LOOPBACK + 1);
  if (!other.listening())
    GTEST_SKIP() << "127.0.0.2 is no address of this system (macOS gives its loopback 127.0.0.1 only)";
  program_dir dir;
  running_program prog(dir, not_waiting());
  expect_serving_quietly(prog);
}

TEST(Startup, AnOpenerThatHoldsItsOutputDoesNotKeepTheProgramWhenThePortIsTaken) {
  program_dir dir;
  lingering_opener opener(dir, 60);
  std::optional<running_program> prog;
  port_taker other;  // dropped first, so that the program's end finds the port free
  ASSERT_TRUE(other.listening());
  prog.emplace(dir, beside_the_tests_listener());
  auto status = prog->wait_exit(start_bound);
  ASSERT_TRUE(status) << "the program is still waiting for the opener";
  EXPECT_NE(*status, 0);
  // The opener goes on by itself after the program has ended.
  ASSERT_TRUE(wait_until(5s, [&] { return opener.streams().size() == 3; }));
  EXPECT_EQ(dir.opened(), std::vector<std::string>{"http://127.0.0.1:5050"});
  EXPECT_EQ(opener.streams(), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_FALSE(opener.done());
}

}  // namespace
}  // namespace vf::test
