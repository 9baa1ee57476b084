// Starts the program and times it from exec to its first 200 answer on GET "/", then, after an
// idle wait, reads its resident memory; then stops it.
// Usage: startup_probe PROGRAM PORT IDLE_SECONDS
// The program is started in its own folder with this probe's environment.
// Prints: startup_ms=... vmrss_kb=... vmhwm_kb=...   (exit 1 on a failure, with error=...)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_common.hpp"
#include "support/loopback_socket.hpp"
#include "support/process_sockets.hpp"

extern char** environ;

namespace {

// Status code of one GET "/" answer, 0 when nothing answered.
int get_status(std::uint16_t port) {
  int fd = vf::test::connect_loopback(port);
  if (fd < 0) return 0;
  int status = 0;
  std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    char buf[64];
    std::size_t have = 0;
    while (have < 12) {
      ssize_t n = ::recv(fd, buf + have, sizeof buf - have, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    if (have >= 12 && std::memcmp(buf, "HTTP/1.", 7) == 0) status = std::atoi(buf + 9);
  }
  ::close(fd);
  return status;
}

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

// Whether `pid` holds the socket that listens on 127.0.0.1:PORT (not some other program).
bool owns_listener(pid_t pid, std::uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  for (const vf::test::tcp_socket_entry& e : vf::test::tcp_sockets(pid))
    if (e.local == local && e.state == "0A" && vf::test::holds_socket(pid, e)) return true;
  return false;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int st;
    if (::waitpid(pid, &st, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int st;
  ::waitpid(pid, &st, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROGRAM PORT IDLE_SECONDS\n", argv[0]);
    return 2;
  }
  const std::filesystem::path program = std::filesystem::absolute(argv[1]);
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const double idle = std::atof(argv[3]);
  if (get_status(port) != 0) {
    std::printf("error=port-busy\n");
    return 1;
  }
  std::string exe = program.string();
  char* child_argv[] = {exe.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, program.parent_path().c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const auto t0 = vfbench::clock::now();
  int e = posix_spawn(&pid, exe.c_str(), &fa, nullptr, child_argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) {
    std::printf("error=spawn:%s\n", std::strerror(e));
    return 1;
  }
  double startup_ms = -1;
  while (vfbench::ms_since(t0) < 10000) {
    if (get_status(port) == 200) {
      startup_ms = vfbench::ms_since(t0);
      break;
    }
    int st;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      std::printf("error=program-ended\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (startup_ms < 0 || !owns_listener(pid, port)) {
    std::printf("error=%s\n", startup_ms < 0 ? "no-answer" : "port-held-by-another-program");
    stop(pid);
    return 1;
  }
  if (idle > 0) std::this_thread::sleep_for(std::chrono::duration<double>(idle));
  const long rss = status_kb(pid, "VmRSS:");
  const long hwm = status_kb(pid, "VmHWM:");
  stop(pid);
  std::printf("startup_ms=%.3f vmrss_kb=%ld vmhwm_kb=%ld\n", startup_ms, rss, hwm);
  return 0;
}
