// The program with its bounds on a run's log raised past the benchmark's 220 MB run, so that
// the large run's row measures a run whose whole output is read, escaped and sent. Built only
// for the benchmark; the program itself is src/app/main.cpp.
#include <cstddef>

#include "app/startup.hpp"

int main() {
  return vf::run_program([](vf::settings& s) {
    s.MAX_RUN_OUTPUT_BYTES = std::size_t{1} << 30;
    s.MAX_RUNS_OUTPUT_BYTES = std::size_t{4} << 30;
  });
}
