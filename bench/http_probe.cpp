// Sends one request, or N at once from N connections, and times each to its full answer.
// Usage: http_probe [-X METHOD] [-d BODY] [-H HEADER]... [-n PARALLEL] [-r REPEAT] [-o FILE]
//                   PORT PATH
// The connections are made first; the requests go out together when all are connected. With
// -r, that is done REPEAT times one after another, on new connections each time.
// Prints one line per request (status=... bytes=... ms=... first_ms=... start_ns=...: the time
// to the full answer, to its first byte, and the monotonic clock when it was sent) and a
// summary line (ok=... failed=... max_ms=... median_ms=... bytes=...). -o saves the first
// answer's body.
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "http_common.hpp"

int main(int argc, char** argv) {
  std::string method = "GET", body, out_file;
  std::vector<std::string> headers;
  int parallel = 1, repeat = 1;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    std::string opt = argv[i];
    if (opt == "-X")
      method = argv[i + 1];
    else if (opt == "-d")
      body = argv[i + 1];
    else if (opt == "-H")
      headers.push_back(argv[i + 1]);
    else if (opt == "-n")
      parallel = std::atoi(argv[i + 1]);
    else if (opt == "-r")
      repeat = std::atoi(argv[i + 1]);
    else if (opt == "-o")
      out_file = argv[i + 1];
    else
      break;
  }
  if (argc - i != 2 || parallel < 1 || repeat < 1) {
    std::fprintf(stderr,
                 "usage: %s [-X METHOD] [-d BODY] [-H HEADER]... [-n PARALLEL] [-r REPEAT] "
                 "[-o FILE] PORT PATH\n",
                 argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[i]));
  const std::string path = argv[i + 1];
  if (method == "POST") headers.push_back("Content-Type: application/x-www-form-urlencoded");
  const std::string req = vfbench::request_text(method, path, port, body, headers, false);

  struct outcome {
    vfbench::answer a;
    vfbench::clock::time_point sent{};
    double ms = 0;
  };
  std::vector<outcome> results;
  for (int round = 0; round < repeat; ++round) {
    std::vector<outcome> batch(static_cast<std::size_t>(parallel));
    std::vector<int> fds(static_cast<std::size_t>(parallel), -1);
    for (auto& fd : fds) fd = vfbench::connect_loopback(port);

    std::barrier start(parallel);
    std::vector<std::thread> threads;
    for (int k = 0; k < parallel; ++k) {
      threads.emplace_back([&, k] {
        std::vector<char> buf(1 << 20);
        FILE* sink = nullptr;
        if (round == 0 && k == 0 && !out_file.empty()) sink = std::fopen(out_file.c_str(), "wb");
        start.arrive_and_wait();
        outcome& o = batch[static_cast<std::size_t>(k)];
        o.sent = vfbench::clock::now();
        const int fd = fds[static_cast<std::size_t>(k)];
        if (fd >= 0 && vfbench::send_all(fd, req)) o.a = vfbench::read_answer(fd, buf, sink);
        o.ms = vfbench::ms_since(o.sent);
        if (sink != nullptr) std::fclose(sink);
        if (fd >= 0) ::close(fd);
      });
    }
    for (auto& t : threads) t.join();
    results.insert(results.end(), batch.begin(), batch.end());
  }

  int ok = 0, failed = 0;
  double max_ms = 0;
  std::uint64_t bytes = 0;
  std::vector<double> times;
  for (const auto& r : results) {
    const double first_ms =
        r.a.status != 0
            ? std::chrono::duration<double, std::milli>(r.a.first_byte - r.sent).count()
            : -1;
    const auto start_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(r.sent.time_since_epoch()).count();
    std::printf("status=%d bytes=%llu ms=%.3f first_ms=%.3f start_ns=%lld\n", r.a.status,
                static_cast<unsigned long long>(r.a.body_bytes), r.ms, first_ms,
                static_cast<long long>(start_ns));
    (r.a.status >= 200 && r.a.status < 400 ? ok : failed)++;
    max_ms = std::max(max_ms, r.ms);
    bytes += r.a.body_bytes;
    times.push_back(r.ms);
  }
  std::printf("ok=%d failed=%d max_ms=%.3f median_ms=%.3f bytes=%llu\n", ok, failed, max_ms,
              vfbench::median(times), static_cast<unsigned long long>(bytes));
  return 0;
}
