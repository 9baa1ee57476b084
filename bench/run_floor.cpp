// The least a server can do for POST /run of a converter with a large output: the converter
// started with both streams through pipes (widened to a mebibyte), each pipe read once, straight
// into memory that is not copied afterwards, the converter reaped, then the two texts written to
// the socket behind one header, in as few system calls as the socket takes. No log is composed,
// checked or escaped; the answer's body is standard output followed by standard error.
// Usage: run_floor PORT PROGRAM [ARGS...]
//        run_floor PORT --page BYTES
// With --page, no converter runs: every request is answered with a page of BYTES bytes made and
// brought into memory once at the start, behind one header: what sending an answer of that size
// costs by itself, the other half of a large run's limit.
// Serves one request at a time, until killed.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "floor_common.hpp"

extern char** environ;

namespace {

// Room reserved for each stream; pages are faulted in only as they are written.
constexpr std::size_t reserve = std::size_t{1} << 32;

struct stream {
  char* data = nullptr;
  std::size_t size = 0;
};

bool run(std::vector<char*>& argv, stream& out, stream& err) {
  int o[2], e[2];
  if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return false;
  ::fcntl(o[0], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(e[0], F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  posix_spawn_file_actions_adddup2(&fa, e[1], 2);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(o[1]);
  ::close(e[1]);
  if (rc != 0) return false;
  pollfd fds[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  stream* to[2] = {&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, to[i]->data + to[i]->size, reserve - to[i]->size);
      if (n > 0) {
        to[i]->size += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// Reads one request: the header, then a body of its Content-Length. False when the client left.
bool read_request(int fd) {
  std::string in;
  char buf[16 * 1024];
  std::size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t length = 0;
  for (const char* key : {"Content-Length:", "content-length:"}) {
    const auto at = in.find(key);
    if (at != std::string::npos && at < end)
      length = std::strtoul(in.c_str() + at + 15, nullptr, 10);
  }
  while (in.size() < end + 4 + length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Accepts connections one at a time and reads their requests, each answered by `answer(fd)`
// until it gives false or the client leaves.
template <class Answer>
int serve(int ls, Answer answer) {
  int one = 1;
  for (;;) {
    const int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    while (read_request(fd) && answer(fd)) {
    }
    ::close(fd);
  }
}

// Answers with `page` every time.
int serve_page(int ls, const std::string& page) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(page.size()) + "\r\n\r\n";
  return serve(ls, [&](int fd) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(page.data()), page.size()}};
    return vfbench::send_gathered(fd, parts, 2);
  });
}

// Answers with the output of a run of `child`.
int serve_runs(int ls, std::vector<char*>& child) {
  return serve(ls, [&](int fd) {
    stream out, err;
    out.data = static_cast<char*>(::mmap(nullptr, reserve, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    err.data = static_cast<char*>(::mmap(nullptr, reserve, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    // Small pages whatever the system's setting for huge ones, as the program's own buffers
    // have: with huge pages the time depends on how fragmented the machine's memory is.
    ::madvise(out.data, reserve, MADV_NOHUGEPAGE);
    ::madvise(err.data, reserve, MADV_NOHUGEPAGE);
    const bool ran = out.data != MAP_FAILED && err.data != MAP_FAILED && run(child, out, err);
    const std::string head =
        std::string(ran ? "HTTP/1.1 200 OK" : "HTTP/1.1 500 Internal Server Error") +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(out.size + err.size) +
        "\r\n\r\n";
    iovec parts[3] = {{const_cast<char*>(head.data()), head.size()},
                      {out.data, out.size},
                      {err.data, err.size}};
    const bool sent = vfbench::send_gathered(fd, parts, 3);
    ::munmap(out.data, reserve);
    ::munmap(err.data, reserve);
    return sent;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool page = argc == 4 && std::string(argv[2]) == "--page";
  if (argc < 3 || (std::string(argv[2]) == "--page" && !page)) {
    std::fprintf(stderr, "usage: %s PORT PROGRAM [ARGS...]\n       %s PORT --page BYTES\n",
                 argv[0], argv[0]);
    return 2;
  }
  // The page is made, and its memory brought in, before the port opens: the benchmark sends
  // its request once the port is open.
  const std::string page_bytes(page ? std::strtoull(argv[3], nullptr, 10) : 0, 'x');
  const int ls =
      vfbench::listen_loopback(static_cast<std::uint16_t>(std::atoi(argv[1])), 64, "run_floor");
  if (ls < 0) return 1;
  if (page) return serve_page(ls, page_bytes);
  std::vector<char*> child(argv + 2, argv + argc);
  child.push_back(nullptr);
  return serve_runs(ls, child);
}
