#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace vf {
namespace {

std::string fixture(const std::string& name) {
  return (std::filesystem::path(VF_FIXTURES_DIR) / name).string();
}

std::size_t test_file_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

result<process_output> run_fixture(const std::string& name, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"python3", fixture(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return system_process_launcher().run_captured(argv);
}

struct ending_case {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ending_case& c, std::ostream* os) { *os << c.name; }

class RunCaptured : public testing::TestWithParam<ending_case> {};

TEST_P(RunCaptured, GivesBothStreamsApartAndTheExitCode) {
  const auto& c = GetParam();
  auto ran = run_fixture(c.name, c.args);
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(ran->exit_code, c.exit_code);
  EXPECT_EQ(ran->out, c.out);
  EXPECT_EQ(ran->err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RunCaptured,
    testing::Values(
        ending_case{"silent.py", {}, 0, "", ""},
        ending_case{"exit_2.py", {}, 2, "trying\n", "no such song\n"},
        ending_case{"kill_self.py", {"TERM"}, -SIGTERM, "about to be killed\n", ""},
        ending_case{"kill_self.py", {"KILL"}, -SIGKILL, "about to be killed\n", ""},
        ending_case{"no_final_newline.py", {}, 0, "done", "warn"},
        // The runner hands over the bytes as written; cleaning them is the log's business.
        ending_case{"line_ends.py", {}, 0, "a\r\nb\r\n10%\r50%\r100%\r", "x\r\r\ny\r\n"},
        ending_case{"invalid_utf8.py", {}, 0, "ок \xff да\n", "\xd0("},
        ending_case{"echo_args.py",
                    {"a  b", "$HOME", "'q'", "*", "", "-x", "~", "a;b|c"},
                    0,
                    "<a  b>\n<$HOME>\n<'q'>\n<*>\n<>\n<-x>\n<~>\n<a;b|c>\n",
                    ""}));

TEST(RunCapturedStreams, ReadsBothLargeStreamsAtOnceWithoutStalling) {
  auto ran = run_fixture("both_streams_big.py", {"50"});
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->out.size(), 50u * 1024 * 1024);
  EXPECT_EQ(ran->err.size(), 50u * 100 * 1024);
  EXPECT_EQ(std::count(ran->out.view().begin(), ran->out.view().end(), 'o'),
            50 * (1024 * 1024 - 1));
  EXPECT_EQ(std::count(ran->err.view().begin(), ran->err.view().end(), 'e'), 50 * (100 * 1024 - 1));
}

TEST(RunCapturedStreams, PutsThePrefixBeforeALargeOutput) {
  const std::string prefix = "$ both_streams_big.py 8\n\n";
  auto ran = system_process_launcher().run_captured(
      {"python3", fixture("both_streams_big.py"), "8"}, prefix);
  ASSERT_TRUE(ran) << ran.message();
  ASSERT_EQ(ran->out.size(), prefix.size() + 8u * 1024 * 1024);
  EXPECT_EQ(ran->out.view().substr(0, prefix.size()), prefix);
  const std::string_view rest = ran->out.view().substr(prefix.size());
  EXPECT_EQ(std::count(rest.begin(), rest.end(), 'o'), 8 * (1024 * 1024 - 1));
  EXPECT_EQ(ran->err.size(), 8u * 100 * 1024);
}

TEST(RunCapturedStreams, KeepsNoMoreThanTheBoundAndReadsTheRestToItsEnd) {
  const std::string prefix = "$ run\n\n";
  const std::size_t bound = 1024 * 1024 + 5;  // inside the first block of standard error
  auto ran = system_process_launcher().run_captured(
      {"python3", fixture("both_streams_big.py"), "8"}, prefix, bound);
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(ran->exit_code, 0) << "the writer was read to its end, never stopped";
  EXPECT_EQ(ran->out.view().substr(0, prefix.size()), prefix) << "the prefix is not counted";
  EXPECT_EQ(ran->out.size() - prefix.size() + ran->err.size(), bound);
  EXPECT_EQ(ran->out.size() - prefix.size() + ran->out_dropped, 8u * 1024 * 1024);
  EXPECT_EQ(ran->err.size() + ran->err_dropped, 8u * 100 * 1024);
  // What is kept is the start of each stream.
  const std::string_view out = ran->out.view().substr(prefix.size());
  EXPECT_EQ(std::count(out.begin(), out.end(), 'o') + std::count(out.begin(), out.end(), '\n'),
            static_cast<std::ptrdiff_t>(out.size()));
  EXPECT_EQ(std::count(ran->err.view().begin(), ran->err.view().end(), 'e'),
            static_cast<std::ptrdiff_t>(ran->err.size()) -
                std::count(ran->err.view().begin(), ran->err.view().end(), '\n'));
}

TEST(RunCapturedStreams, WithinTheBoundNothingIsDropped) {
  auto ran = system_process_launcher().run_captured({"python3", fixture("exit_2.py")}, "", 20);
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(ran->out, "trying\n");
  EXPECT_EQ(ran->err, "no such song\n");
  EXPECT_EQ(ran->out_dropped + ran->err_dropped, 0u);
}

TEST(RunCapturedRefusals, NoDescriptorForThePipesIsARefusalInRussian) {
  // A run first, with descriptors: the undefined-behaviour sanitizer checks an object's dynamic
  // type through a pipe of its own the first time it meets the type, and would take a sink's
  // for a bad object when no descriptor is left for that pipe.
  ASSERT_TRUE(system_process_launcher().run_captured({"/bin/true"}));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  unique_fd probe(::dup(0));
  ASSERT_TRUE(probe.valid());
  rlimit one = saved;  // one descriptor left: the first pipe has no room for its second end
  one.rlim_cur = static_cast<rlim_t>(probe.get() + 1);
  probe.reset();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
  auto ran = system_process_launcher().run_captured({"/bin/true"}, "", keep_everything);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.message(),
            "У программы не осталось свободных дескрипторов файлов для каналов вывода (" +
                std::string(std::strerror(EMFILE)) + ").");
}

TEST(RunCapturedIsolation, PassesNoOtherDescriptor) {
  // Descriptors this process holds without close-on-exec, as a careless library would leave.
  unique_fd file(::open("/dev/null", O_RDONLY));
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  unique_fd pipe_r(p[0]), pipe_w(p[1]);
  unique_fd high(::fcntl(file.get(), F_DUPFD, 100));
  ASSERT_TRUE(file.valid() && high.valid());

  auto ran = run_fixture("list_fds.py");
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(ran->out, "0 1 2\n") << ran->err;
}

#if defined(__linux__)
// The bits of signal `sig` in a hexadecimal mask of /proc/<pid>/status.
bool mask_has(const std::string& status, const std::string& field, int sig) {
  auto at = status.find(field + ":");
  if (at == std::string::npos) return true;
  unsigned long long mask = std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
  return (mask >> (sig - 1)) & 1u;
}

TEST(RunCapturedIsolation, ChildStartsWithDefaultSignalHandling) {
  // Ignore SIGPIPE and SIGXFSZ and block SIGTERM here, as a server might; the child must not
  // inherit any of it.
  struct sigaction ignore {
  }, old_pipe{}, old_xfsz{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGXFSZ, &ignore, &old_xfsz);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto ran = system_process_launcher().run_captured({"/bin/sh", fixture("signal_state.sh")});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGXFSZ, &old_xfsz, nullptr);

  ASSERT_TRUE(ran) << ran.message();
  const std::string status(ran->out.view());
  ASSERT_NE(status.find("SigIgn:"), std::string::npos) << status;
  EXPECT_FALSE(mask_has(status, "SigIgn", SIGPIPE)) << status;
  EXPECT_FALSE(mask_has(status, "SigIgn", SIGXFSZ)) << status;
  EXPECT_FALSE(mask_has(status, "SigBlk", SIGTERM)) << status;
}
#endif

TEST(RunCapturedRefusals, SayWhyInRussianAndRunNothing) {
  test::temp_dir dir;
  auto marker = dir.path() / "ran";
  auto not_executable = dir.write("plain.sh", "#!/bin/sh\n");

  struct refusal_case {
    const char* name;
    std::vector<std::string> argv;
    std::string reason;
  };
  const std::string nul =
      "В командной строке есть нулевой символ (NUL), а его нельзя передать программе.";
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  const refusal_case cases[] = {
      {"nul_in_element",
       {"/bin/sh", "-c", "touch '" + marker.string() + std::string("'\0x", 3), "sh"},
       nul},
      {"nul_in_program", {std::string("/bin/sh\0x", 9), "-c", "true"}, nul},
      {"program_not_on_path",
       {"vf-no-such-program-anywhere"},
       "Не найдена программа «vf-no-such-program-anywhere»: её нет ни в одной из папок PATH (" +
           std::string(path) + "). Установите её или положите ссылку на неё в одну из этих папок."},
      {"program_path_missing",
       {(dir.path() / "missing").string()},
       "Не найдена программа «" + (dir.path() / "missing").string() + "»: такого файла нет."},
      {"not_executable",
       {not_executable.string()},
       "Программу «" + not_executable.string() + "» нельзя запустить: нет права на её запуск."},
      {"empty_vector", {}, "Нечего запускать: командная строка пуста."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto captured = system_process_launcher().run_captured(c.argv);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.message(), c.reason);
    auto inherited = system_process_launcher().run_inherited(c.argv);
    ASSERT_FALSE(inherited);
    EXPECT_EQ(inherited.message(), c.reason);
    auto detached = system_process_launcher().start_detached(c.argv, child_streams::discarded);
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.message(), c.reason);
    auto awhile = system_process_launcher().run_inherited_within(c.argv, std::chrono::seconds(5));
    ASSERT_FALSE(awhile);
    EXPECT_EQ(awhile.message(), c.reason);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunInherited, WaitsAndGivesTheExitCode) {
  test::temp_dir dir;
  auto marker = dir.path() / "done";
  auto ran = system_process_launcher().run_inherited(
      {"/bin/sh", "-c", "sleep 0.2; touch \"$0\"; exit 3", marker.string()});
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(*ran, 3);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

#if defined(__linux__)
// Children of this process that have ended and not been reaped.
int zombie_children() {
  int zombies = 0;
  const std::string own = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, so read after its closing ")".
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == own) ++zombies;
  }
  return zombies;
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(StartDetached, ReturnsWhileTheChildRunsOnNullStreamsAndLeavesNoZombie) {
  test::temp_dir dir;
  const auto streams = dir.path() / "streams";
  const auto go = dir.path() / "go";
  const auto done = dir.path() / "done";
  // Writes where its three streams lead, then waits for "go" before it ends.
  const std::string script =
      "for fd in 0 1 2; do s=$(readlink /proc/$$/fd/$fd); echo \"$s\" >> \"$0\"; done\n"
      "while [ ! -e \"$1\" ]; do sleep 0.01; done\n"
      "touch \"$2\"\n";
  auto started = system_process_launcher().start_detached(
      {"/bin/sh", "-c", script, streams.string(), go.string(), done.string()},
      child_streams::discarded);
  ASSERT_TRUE(started) << started.message();
  EXPECT_FALSE(std::filesystem::exists(done)) << "it returned only once the child had ended";

  ASSERT_TRUE(eventually([&] { return test_file_lines(streams) == 3; }));
  std::ifstream in(streams);
  for (std::string line; std::getline(in, line);) EXPECT_EQ(line, "/dev/null");

  std::ofstream{go};
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(done); }));
  EXPECT_TRUE(eventually([] { return zombie_children() == 0; })) << "the child was not reaped";
}

// A child that ends within the wait gives its code; one that outlasts it gives nothing, goes on
// to its end and is reaped then.
TEST(RunInheritedWithin, GivesTheCodeOfAnEndedChildAndLeavesALongerOneRunning) {
  test::temp_dir dir;
  auto& launcher = system_process_launcher();
  const struct {
    const char* script;
    std::optional<int> ended;
  } quick[] = {{"exit 3", 3}, {"exit 0", 0}, {"kill -9 $$", -9}};
  for (const auto& c : quick) {
    auto ran = launcher.run_inherited_within({"/bin/sh", "-c", c.script}, std::chrono::seconds(30));
    ASSERT_TRUE(ran) << ran.message();
    EXPECT_EQ(*ran, c.ended) << c.script;
  }

  const auto go = dir.path() / "go";
  const auto done = dir.path() / "done";
  auto ran = launcher.run_inherited_within(
      {"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; touch \"$1\"; exit 4",
       go.string(), done.string()},
      std::chrono::milliseconds(100));
  ASSERT_TRUE(ran) << ran.message();
  EXPECT_EQ(*ran, std::nullopt);
  std::ofstream{go};
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(done); }));
  EXPECT_TRUE(eventually([] { return zombie_children() == 0; })) << "the child was not reaped";
}
#endif

}  // namespace
}  // namespace vf
