#pragma once
// Starting outside programs without a shell. The only place where child processes are made.

#include <string>
#include <vector>

#include "platform/result.hpp"

namespace vf {

// What a captured run gave: both streams as raw bytes, and the exit code
// (0..255, or the negative signal number when a signal ended it).
struct process_output {
  std::string out;
  std::string err;
  int exit_code = 0;
};

// Starts programs; the fake in tests records instead of starting.
class process_launcher {
 public:
  virtual ~process_launcher() = default;

  // Runs argv (argv[0] looked up on PATH when it has no slash) to its end, with the program's
  // environment, working directory and standard input, capturing both output streams through
  // separate pipes read at the same time. A refusal carries the system's reason.
  virtual result<process_output> run_captured(const std::vector<std::string>& argv) = 0;

  // Runs argv to its end with the program's own streams; gives the exit code.
  virtual result<int> run_inherited(const std::vector<std::string>& argv) = 0;
};

// The real launcher (posix_spawnp). Safe to call from any thread.
process_launcher& system_process_launcher();

}  // namespace vf
