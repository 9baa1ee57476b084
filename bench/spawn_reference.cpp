// Starts a program with posix_spawnp and reaps it, in a loop, the way the run route does at its
// core: both output streams through pipes read to their ends at the same time, then waitpid.
// The pipes are widened to a mebibyte, as the program widens its own, and read a mebibyte at a
// time into one buffer used again for every read: the fastest honest reader of a converter's
// output, which keeps nothing of it.
// Usage: spawn_reference [--post PORT BODY | --parallel N] ITERATIONS PROGRAM [ARGS...]
// Prints: median_ms=... mean_ms=... iterations=...
// With --post, each spawn is paired with one POST /run of BODY to the program on PORT, taken
// in turn (so that a drift in the machine's load falls on both alike), and it also prints
// post_median_ms=... post_mean_ms=... diff_mean_ms=... diff_median_ms=... post_failed=...
// With --parallel N, each iteration starts N children at once, drains all their pipes and reaps
// them all; the times are then those of the whole batch, and the slowest child's
// slowest_child_ms=... is printed too.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "http_common.hpp"

extern char** environ;

namespace {

constexpr int pipe_size = 1 << 20;

// Starts `count` children at once, each with both streams through pipes, reads all the pipes
// to their ends and reaps every child. Gives the slowest child's time from the start of the
// batch to its reaping, or a negative number when a child could not be started.
double run_batch(std::vector<char*>& argv, int count) {
  struct child {
    pid_t pid = -1;
    int open_pipes = 0;
  };
  const auto t0 = vfbench::clock::now();
  std::vector<child> children(static_cast<std::size_t>(count));
  std::vector<pollfd> fds;
  std::vector<std::size_t> owner;
  for (std::size_t k = 0; k < children.size(); ++k) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return -1;
    for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETPIPE_SZ, pipe_size);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    int e = posix_spawnp(&children[k].pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (e != 0) {
      ::close(out[0]);
      ::close(err[0]);
      return -1;
    }
    fds.push_back({out[0], POLLIN, 0});
    fds.push_back({err[0], POLLIN, 0});
    owner.push_back(k);
    owner.push_back(k);
    children[k].open_pipes = 2;
  }
  double slowest = 0;
  auto reap = [&](child& c) {
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    slowest = std::max(slowest, vfbench::ms_since(t0));
  };
  std::size_t open_count = fds.size();
  static std::vector<char> buf(pipe_size);
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      pollfd& q = fds[i];
      if (q.fd < 0 || q.revents == 0) continue;
      ssize_t n = ::read(q.fd, buf.data(), buf.size());
      if (n <= 0 && !(n < 0 && errno == EINTR)) {
        ::close(q.fd);
        q.fd = -1;
        --open_count;
        child& c = children[owner[i]];
        if (--c.open_pipes == 0) reap(c);
      }
    }
  }
  return slowest;
}

bool run_once(std::vector<char*>& argv) { return run_batch(argv, 1) >= 0; }

// One POST /run on a kept-alive connection (made afresh when there is none), read to its full
// answer; false when it failed.
bool post_once(int& fd, std::uint16_t port, const std::string& req, std::vector<char>& buf) {
  if (fd < 0) fd = vfbench::connect_loopback(port);
  if (fd < 0) return false;
  if (vfbench::send_all(fd, req) && vfbench::read_answer(fd, buf).status == 200) return true;
  ::close(fd);
  fd = -1;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  std::uint16_t port = 0;
  std::string body;
  int parallel = 0;
  if (argc > 3 && std::string(argv[1]) == "--post") {
    port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    body = argv[3];
    a = 4;
  } else if (argc > 2 && std::string(argv[1]) == "--parallel") {
    parallel = std::atoi(argv[2]);
    a = 3;
  }
  if (argc - a < 2) {
    std::fprintf(stderr,
                 "usage: %s [--post PORT BODY | --parallel N] ITERATIONS PROGRAM [ARGS...]\n",
                 argv[0]);
    return 2;
  }
  const int iterations = std::atoi(argv[a]);
  std::vector<char*> child(argv + a + 1, argv + argc);
  child.push_back(nullptr);
  const std::string req = vfbench::request_text(
      "POST", "/run", port, body, {"Content-Type: application/x-www-form-urlencoded"}, true);
  int conn = -1;
  std::vector<char> buf(1 << 16);
  run_once(child);  // warm-up: the interpreter's files into the page cache
  if (parallel > 0) {
    std::vector<double> batches;
    for (int i = 0; i < iterations; ++i) {
      const double ms = run_batch(child, parallel);
      if (ms < 0) {
        std::fprintf(stderr, "spawn_reference: cannot start %s\n", child[0]);
        return 1;
      }
      batches.push_back(ms);
    }
    std::printf("median_ms=%.4f mean_ms=%.4f iterations=%d slowest_child_ms=%.4f\n",
                vfbench::median(batches), vfbench::mean(batches), iterations,
                *std::max_element(batches.begin(), batches.end()));
    return 0;
  }
  if (port != 0) post_once(conn, port, req, buf);
  std::vector<double> times, posts, diffs;
  int post_failed = 0;
  for (int i = 0; i < iterations; ++i) {
    auto t0 = vfbench::clock::now();
    if (!run_once(child)) {
      std::fprintf(stderr, "spawn_reference: cannot start %s\n", child[0]);
      return 1;
    }
    times.push_back(vfbench::ms_since(t0));
    if (port != 0) {
      t0 = vfbench::clock::now();
      if (!post_once(conn, port, req, buf)) ++post_failed;
      posts.push_back(vfbench::ms_since(t0));
      diffs.push_back(posts.back() - times.back());
    }
  }
  std::printf("median_ms=%.4f mean_ms=%.4f iterations=%d", vfbench::median(times),
              vfbench::mean(times), iterations);
  if (port != 0)
    std::printf(
        " post_median_ms=%.4f post_mean_ms=%.4f diff_mean_ms=%.4f diff_median_ms=%.4f "
        "post_failed=%d",
        vfbench::median(posts), vfbench::mean(posts), vfbench::mean(diffs), vfbench::median(diffs),
        post_failed);
  std::printf("\n");
  return 0;
}
