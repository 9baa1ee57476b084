// Reads a folder and stats every entry (links followed), in a loop: the least work a listing
// of that folder can do.
// Usage: list_reference DIR ITERATIONS
// Prints: median_ms=... mean_ms=... entries=... regular=...
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR ITERATIONS\n", argv[0]);
    return 2;
  }
  const int iterations = std::atoi(argv[2]);
  std::vector<double> times;
  long entries = 0, regular = 0;
  for (int i = 0; i < iterations + 1; ++i) {
    auto t0 = vfbench::clock::now();
    DIR* d = ::opendir(argv[1]);
    if (d == nullptr) {
      std::perror("list_reference: opendir");
      return 1;
    }
    entries = regular = 0;
    const int fd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      ++entries;
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++regular;
    }
    ::closedir(d);
    if (i > 0) times.push_back(vfbench::ms_since(t0));  // the first pass warms the caches
  }
  std::printf("median_ms=%.4f mean_ms=%.4f entries=%ld regular=%ld\n", vfbench::median(times),
              vfbench::mean(times), entries, regular);
  return 0;
}
