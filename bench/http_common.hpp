#pragma once
// A minimal HTTP/1.1 client over a blocking loopback socket, for the benchmark's probes.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "support/loopback_socket.hpp"

namespace vfbench {

inline int connect_loopback(std::uint16_t port) {
  const int fd = vf::test::connect_loopback(port);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // No probe waits for ever: a read or write that stalls for a minute fails.
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

inline bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct answer {
  int status = 0;  // 0: no complete answer
  std::uint64_t body_bytes = 0;
  clock::time_point first_byte{};  // when the answer's first bytes arrived
};

// Reads one answer: the header, then a body of Content-Length bytes, or to the end of the
// stream when there is no length. The body goes to `sink` when it is given.
inline answer read_answer(int fd, std::vector<char>& buf, FILE* sink = nullptr) {
  answer a;
  std::string head;
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    char c[4096];
    // Peek so that nothing beyond the header is taken into `head` twice.
    ssize_t n = ::recv(fd, c, sizeof c, MSG_PEEK);
    if (n <= 0) return a;
    if (head.empty()) a.first_byte = clock::now();
    std::size_t old = head.size();
    head.append(c, static_cast<std::size_t>(n));
    head_end = head.find("\r\n\r\n");
    std::size_t take =
        head_end == std::string::npos ? static_cast<std::size_t>(n) : head_end + 4 - old;
    head.resize(old + take);
    std::size_t got = 0;
    while (got < take) {
      ssize_t m = ::recv(fd, c, take - got, 0);
      if (m <= 0) return a;
      got += static_cast<std::size_t>(m);
    }
  }
  if (head.size() < 12 || head.compare(0, 7, "HTTP/1.") != 0) return a;
  const int status = std::atoi(head.c_str() + 9);
  long long length = -1;
  for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();
       at = head.find("\r\n", at + 2)) {
    const char* line = head.c_str() + at + 2;
    if (strncasecmp(line, "Content-Length:", 15) == 0) length = std::atoll(line + 15);
  }
  std::uint64_t body = 0;
  for (;;) {
    std::size_t want = buf.size();
    if (length >= 0) {
      if (body >= static_cast<std::uint64_t>(length)) break;
      want = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(length) - body);
    }
    ssize_t n = ::recv(fd, buf.data(), want, 0);
    if (n < 0) return a;
    if (n == 0) {
      if (length >= 0) return a;  // cut short
      break;
    }
    if (sink != nullptr) std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), sink);
    body += static_cast<std::uint64_t>(n);
  }
  a.status = status;
  a.body_bytes = body;
  return a;
}

inline std::string request_text(const std::string& method, const std::string& path,
                                std::uint16_t port, const std::string& body,
                                const std::vector<std::string>& headers, bool keep_alive) {
  std::string r =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  if (!keep_alive) r += "Connection: close\r\n";
  if (!body.empty() || method == "POST")
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

}  // namespace vfbench
