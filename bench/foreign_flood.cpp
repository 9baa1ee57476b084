// Floods a port with connections, as a client of another account would: THREADS threads each
// keep up to WINDOW connections open at once, making a new one as soon as one has been
// answered and closed, again and again, until a line (or the end) arrives on standard input.
// Sends nothing: the server is to refuse before it reads. With many connections in flight the
// listener's queue fills, as in a real flood.
// Usage: foreign_flood PORT THREADS [WINDOW]
// Prints "ready" once the flood has had 200 connections answered, then at the end
// "connections=... refused=... other=..." (refused: answered 403; other: anything else).
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "http_common.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s PORT THREADS [WINDOW]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const int threads = std::atoi(argv[2]);
  const std::size_t window = argc == 4 ? static_cast<std::size_t>(std::atoi(argv[3])) : 256;
  std::atomic<bool> stop{false};
  std::atomic<long> made{0}, refused{0}, other{0};
  std::atomic<bool> said_ready{false};
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k) {
    pool.emplace_back([&] {
      struct open_one {
        int fd;
        std::string got;
      };
      std::vector<open_one> open;
      std::vector<pollfd> fds;
      char buf[4096];
      const auto settle = [&](open_one& c) {
        ::close(c.fd);
        ++(c.got.rfind("HTTP/1.1 403 ", 0) == 0 ? refused : other);
        if (++made >= 200 && !said_ready.exchange(true)) {
          std::printf("ready\n");
          std::fflush(stdout);
        }
      };
      while (!stop.load()) {
        while (open.size() < window && !stop.load()) {
          const int fd = vfbench::connect_loopback(port);
          if (fd < 0) {
            ++other;
            break;
          }
          open.push_back({fd, {}});
        }
        fds.clear();
        for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        std::vector<open_one> still;
        for (std::size_t i = 0; i < open.size(); ++i) {
          if (fds[i].revents == 0) {
            still.push_back(std::move(open[i]));
            continue;
          }
          const ssize_t n = ::recv(open[i].fd, buf, sizeof buf, 0);
          if (n > 0) {
            open[i].got.append(buf, static_cast<std::size_t>(n));
            still.push_back(std::move(open[i]));
          } else {
            settle(open[i]);
          }
        }
        open.swap(still);
      }
      // What is still open is read to its end (each read may wait its minute) before it counts.
      for (auto& c : open) {
        for (ssize_t n; (n = ::recv(c.fd, buf, sizeof buf, 0)) > 0;)
          c.got.append(buf, static_cast<std::size_t>(n));
        settle(c);
      }
    });
  }
  std::string line;
  std::getline(std::cin, line);
  stop.store(true);
  for (auto& t : pool) t.join();
  std::printf("connections=%ld refused=%ld other=%ld\n", made.load(), refused.load(), other.load());
  return 0;
}
