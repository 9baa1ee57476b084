#include "e2e/program.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/html_text.hpp"
#include "support/http_client.hpp"
#include "support/process_sockets.hpp"

extern char** environ;

namespace vf::test {

namespace fs = std::filesystem;

namespace {

// The first report a sanitizer wrote into the program's standard error, or nothing.
std::optional<std::string> sanitizer_report(const std::string& err) {
  for (std::string_view marker :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
        "ThreadSanitizer:", "runtime error:"}) {
    auto at = err.find(marker);
    if (at != std::string::npos) return err.substr(at > 200 ? at - 200 : 0, 4000);
  }
  return std::nullopt;
}

const char* stand_in_opener = R"(#!/bin/sh
# Records what the program asked the desktop to open, one argument per line.
for a in "$@"; do printf '%s\n' "$a" >> "$(dirname "$0")/../opened.txt"; done
exit 0
)";

// Records each notification the program asks the desktop to show through osascript (macOS),
// its arguments one per line, so that no test reaches the real desktop's notifications.
const char* stand_in_notifier = R"(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a" >> "$(dirname "$0")/../notified.txt"; done
exit 0
)";

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether a process of `pid`'s is still running or not yet reaped (Linux: its children as the
// system lists them; elsewhere never, as there is no such list to read).
bool has_children(pid_t pid) {
#if defined(__linux__)
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // ended meanwhile
    // "pid (comm) state ppid …": the name may hold spaces and parentheses, the last ')' ends it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent && parent == pid) return true;
  }
  return false;
#else
  (void)pid;
  return false;
#endif
}

}  // namespace

program_dir::program_dir() {
  fs::copy_file(VF_PROGRAM, program());
  fs::permissions(program(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  add_file("bin/xdg-open", stand_in_opener, true);
  add_file("bin/open", stand_in_opener, true);
  add_file("bin/osascript", stand_in_notifier, true);
}

fs::path program_dir::add_file(const std::string& relative, const std::string& content,
                               bool executable) const {
  auto p = dir_.write(relative, content);
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
  return p;
}

void program_dir::add_converter(const std::string& fixture_name) const {
  add_file("versefold_propresenter_mvp.py", file_text(fs::path(VF_FIXTURES_DIR) / fixture_name),
           true);
}

namespace {

// Puts the built module `built` beside the program, under the name of this system's window
// module.
void put_window_module(const fs::path& program_folder, const char* built) {
#if defined(__APPLE__)
  const char* name = "versefold-window-cocoa.dylib";
#else
  const char* name = "versefold-window-gtk.so";
#endif
  fs::copy_file(built, program_folder / name);
}

}  // namespace

void program_dir::add_notice_module() const { put_window_module(base(), VF_NOTICE_MODULE); }

void program_dir::add_closing_module() const { put_window_module(base(), VF_CLOSING_MODULE); }

std::vector<std::string> program_dir::opened() const { return lines_of(opened_log()); }

std::vector<std::string> program_dir::opened_besides_the_page() const {
  std::vector<std::string> items = opened();
  std::erase(items, "http://127.0.0.1:5050");
  return items;
}

std::vector<std::string> program_dir::notified() const { return lines_of(base() / "notified.txt"); }

namespace {

const char* lingering_opener_script = R"(#!/bin/sh
d="$(dirname "$0")/.."
for a in "$@"; do printf '%s\n' "$a" >> "$d/opened.txt"; done
# Where a standard stream leads (a run-time guard: /proc where it exists, else lsof, as on macOS).
leads() { if [ -d /proc/$$/fd ]; then readlink /proc/$$/fd/$1; else lsof -a -p $$ -d $1 -Fn 2>/dev/null | sed -n 's/^n//p'; fi; }
for fd in 0 1 2; do s=$(leads $fd); echo "$s" >> "$d/opener_streams.txt"; done
echo $$ >> "$d/opener.pids"
sleep SECONDS &
echo $! >> "$d/opener.pids"
wait
echo done >> "$d/opener_done.txt"
)";

}  // namespace

lingering_opener::lingering_opener(const program_dir& dir, int seconds) : dir_(dir) {
  std::string script = lingering_opener_script;
  script.replace(script.find("SECONDS"), 7, std::to_string(seconds));
  dir.add_file("bin/xdg-open", script, true);
  dir.add_file("bin/open", script, true);
}

lingering_opener::~lingering_opener() {
  for (const std::string& pid : lines_of(dir_.base() / "opener.pids"))
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
}

std::vector<std::string> lingering_opener::streams() const {
  return lines_of(dir_.base() / "opener_streams.txt");
}

bool lingering_opener::done() const { return fs::exists(dir_.base() / "opener_done.txt"); }

std::string run_body(const program_dir& dir, const std::string& title, bool show_log) {
  std::string body = "query=" + form_encode(title) + "&artist=&presentation_title=" +
                     "&output_dir=" + form_encode(dir.output().string()) +
                     "&lines_per_slide=2&max_line_length=30&selection_mode=auto" +
                     "&propresenter_app=ProPresenter";
  if (show_log) body += "&show_log=on";
  return body;
}

std::optional<http_reply> post_run(const std::string& body, header_list headers) {
  return http_post_form(program_port, "/run", body, std::move(headers));
}

std::optional<std::string> log_of(const std::string& page) {
  const std::string_view open = "<div class=\"logs\">";
  auto from = page.find(open);
  if (from == std::string::npos) return std::nullopt;
  from += open.size();
  auto to = page.find("</div>", from);
  if (to == std::string::npos) return std::nullopt;
  return test::without_log_blocks(std::string_view(page).substr(from, to - from));
}

std::uint64_t take_left_out_notes(std::string& log) {
  const std::string_view open = "[… пропущено ", close = "…]\n";
  std::uint64_t left_out = 0;
  for (auto at = log.find(open); at != std::string::npos; at = log.find(open, at)) {
    left_out += std::stoull(log.substr(at + open.size()));
    const auto end = log.find(close, at);
    if (end == std::string::npos) break;
    log.erase(at, end + close.size() - at);
  }
  return left_out;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  return wait_until(timeout, [port] { return port_open(port); });
}

running_program::running_program(const program_dir& dir, program_setup setup) {
  out_path_ = dir.base() / "stdout.txt";
  err_path_ = dir.base() / "stderr.txt";
  opened_log_ = dir.opened_log();

  std::vector<std::string> env;
  auto overridden = [&](std::string_view name) {
    for (const auto& [n, v] : setup.env)
      if (n == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    if (name == "PATH" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" || overridden(name))
      continue;
    env.emplace_back(kv);
  }
  const char* path = std::getenv("PATH");
  std::string full_path = dir.stub_bin().string() + ":" + (path ? path : "/usr/bin:/bin");
  if (!overridden("PATH")) env.push_back("PATH=" + full_path);
  for (const auto& [n, v] : setup.env) env.push_back(n + "=" + v);

  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  if (!setup.port_held_by_test && port_open(program_port))
    throw std::runtime_error(port_in_use_message);

  std::string exe = (setup.executable ? *setup.executable : dir.program()).string();
  std::vector<char*> argv{exe.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::pair<const char*, int> streams[] = {{"/dev/null", O_RDONLY},
                                                 {out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC},
                                                 {err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC}};
  for (int fd = 0; fd <= 2; ++fd) {
    const bool closed = std::find(setup.closed_streams.begin(), setup.closed_streams.end(), fd) !=
                        setup.closed_streams.end();
    if (closed)
      posix_spawn_file_actions_addclose(&fa, fd);
    else
      posix_spawn_file_actions_addopen(&fa, fd, streams[fd].first, streams[fd].second, 0644);
  }
  posix_spawn_file_actions_addchdir_np(&fa, dir.base().c_str());
  int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start the program");

  if (!setup.wait_listening) return;
  std::string failure;
  // Until it listens or ends: a sanitizer build on a loaded machine may take many seconds to
  // start, and a program that ended says why at once. The bound stays well under ctest's limit.
  const auto started = std::chrono::steady_clock::now();
  const bool listening = wait_until(start_bound, [&] {
    return port_open(program_port) || wait_exit(std::chrono::milliseconds(0)).has_value();
  }) && !status_;
  if (!listening) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const std::string err = stderr_text();
    failure = "the program did not listen on its port " +
              (status_ ? "and ended with status " + std::to_string(*status_)
                       : "within " + std::to_string(waited.count()) + " ms") +
              "; its standard error: " + (err.empty() ? "(nothing)" : err);
  } else if (auto page = http_get(program_port, "/");
             !page ||
             page->body.find("value=\"" + dir.output().string() + "\"") == std::string::npos) {
    failure = "the page on port " + std::to_string(program_port) +
              " is not that of the program started in " + dir.base().string();
  }
  if (!failure.empty()) {
    stop();
    throw std::runtime_error(failure);
  }
}

void running_program::stop() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  if (!wait_exit(std::chrono::seconds(2))) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
  }
}

running_program::~running_program() {
  if (pid_ <= 0) return;
  stop();
  // A build with sanitizers reports into the program's standard error; any report fails the test.
  if (auto report = sanitizer_report(stderr_text()))
    ADD_FAILURE() << "the program's sanitizer reported:\n" << *report;
  // Wait for the port to be free for the next test.
  for (int i = 0; i < 200 && port_open(program_port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::optional<int> running_program::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {
std::size_t entries_in(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}
}  // namespace

#if defined(__linux__)
std::size_t running_program::thread_count() const {
  return entries_in("/proc/" + std::to_string(pid_) + "/task");
}
std::size_t running_program::open_fd_count() const {
  return entries_in("/proc/" + std::to_string(pid_) + "/fd");
}
#else
std::size_t running_program::thread_count() const { return 0; }
std::size_t running_program::open_fd_count() const { return 0; }
#endif

bool running_program::holds_connection(int client_fd) const {
#if defined(__linux__)
  sockaddr_storage client{};
  socklen_t len = sizeof client;
  if (::getsockname(client_fd, reinterpret_cast<sockaddr*>(&client), &len) != 0) return false;
  const unsigned client_port =
      client.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(client).sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in&>(client).sin_port);
  // The server end: local port the program's, remote port the client's.
  for (const tcp_socket_entry& e : tcp_sockets(pid_))
    if (e.local_port() == program_port && e.remote_port() == client_port && holds_socket(pid_, e))
      return true;
  return false;
#else
  (void)client_fd;
  return false;
#endif
}

bool running_program::wait_page_opened(std::chrono::milliseconds timeout) {
  return wait_until(timeout, [&] {
    std::ifstream in(opened_log_);
    std::string line;
    return std::getline(in, line) && !line.empty() && !has_children(pid_);
  });
}

bool running_program::lower_descriptor_limit(std::size_t spare) {
#if defined(__linux__)
  if (!wait_page_opened()) return false;
  auto page = http_get(program_port, "/");
  if (!page || page->status != 200) return false;
  // The program closes that page's connection a moment after the client has its answer: the
  // count is taken once it holds still.
  for (std::size_t seen = open_fd_count(), tries = 0; tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t now = open_fd_count();
    if (now == seen) break;
    seen = now;
  }
  rlimit had{};
  if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &had) != 0) return false;
  rlimit tight = had;
  tight.rlim_cur = open_fd_count() + spare;
  if (::prlimit(pid_, RLIMIT_NOFILE, &tight, nullptr) != 0) return false;
  descriptor_limit_ = had;
  return true;
#else
  (void)spare;
  return false;
#endif
}

bool running_program::restore_descriptor_limit() {
#if defined(__linux__)
  return descriptor_limit_ && ::prlimit(pid_, RLIMIT_NOFILE, &*descriptor_limit_, nullptr) == 0;
#else
  return false;
#endif
}

std::chrono::milliseconds running_program::cpu_time() const {
#if !defined(__linux__)
  return {};
#else
  const std::string stat = file_text("/proc/" + std::to_string(pid_) + "/stat");
  const std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return {};
  // After the name: state (field 3) ... utime (14), stime (15).
  std::istringstream fields(stat.substr(at + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  const auto per_second = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  return std::chrono::milliseconds((user + system) * 1000 / per_second);
#endif
}

std::string running_program::stderr_text() const { return file_text(err_path_); }
std::string running_program::stdout_text() const { return file_text(out_path_); }

}  // namespace vf::test
