// Opens N keep-alive connections, sends GET "/" on each and reads the answer, then holds them
// all open until a line (or the end) arrives on standard input; then asks each once more.
// Usage: hold_connections PORT N
// Prints "ready opened=... answered=..." once all are held, then "answered_after=...".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "http_common.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT N\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const int n = std::atoi(argv[2]);
  const std::string req = vfbench::request_text("GET", "/", port, "", {}, true);
  std::vector<char> buf(64 * 1024);
  std::vector<int> fds;
  int opened = 0, answered = 0;
  for (int k = 0; k < n; ++k) {
    int fd = vfbench::connect_loopback(port);
    fds.push_back(fd);
    if (fd >= 0) ++opened;
  }
  for (int fd : fds)
    if (fd >= 0 && vfbench::send_all(fd, req)) {
      if (vfbench::read_answer(fd, buf).status == 200) ++answered;
    }
  std::printf("ready opened=%d answered=%d\n", opened, answered);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  int after = 0;
  for (int fd : fds)
    if (fd >= 0 && vfbench::send_all(fd, req) && vfbench::read_answer(fd, buf).status == 200)
      ++after;
  std::printf("answered_after=%d\n", after);
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  return 0;
}
