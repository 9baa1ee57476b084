#pragma once
// Starting outside programs without a shell: every child the program itself makes (the
// converter, the desktop's opener, the browser). The window modules, loaded apart, start the
// opener for a link through their own toolkit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/byte_buffer.hpp"

namespace vf {

// What a captured stream's pipe holds until the capture widens it (on Linux and macOS alike):
// a read that fills it is the sign of a program that writes much.
inline constexpr std::size_t narrow_pipe_size = 64 * 1024;

// Takes one captured stream's bytes as they are read, on the thread that runs the capture.
class output_sink {
 public:
  virtual ~output_sink() = default;
  // Where the next read puts what it reads: at least one byte of room, at most `most` bytes of
  // which are used. Throws std::bad_alloc when no memory can be had. A read may get nothing
  // (end of stream, EINTR, EAGAIN) and no commit follow: the room stays the sink's, and the
  // next call may give it again. Only commit() passes the bytes on.
  virtual std::span<char> room(std::size_t most) = 0;
  // The first `n` bytes (n >= 1) of the room last given hold what was read.
  virtual void commit(std::size_t n) = 0;
};

// The tests' reference: a sink that keeps the bytes as they came, read straight into the end
// of `text` (the program's own runs read through the log's sink, converter/).
class buffer_sink final : public output_sink {
 public:
  explicit buffer_sink(byte_buffer& text) : text_(text) {}
  std::span<char> room(std::size_t most) override;
  void commit(std::size_t n) override { text_.commit(n); }

 private:
  byte_buffer& text_;
};

// Puts all of `bytes` into `sink`, through its room, as a read would.
void write_to(output_sink& sink, std::string_view bytes);

// How a captured run ended: the exit code (0..255, or the negative signal number when a signal
// ended it) and, per stream, how many bytes were read past the run's bound and not given to its
// sink. Each stream given is then the first part of what was written (it may end inside a
// character).
struct run_ending {
  int exit_code = 0;
  std::uint64_t out_dropped = 0;
  std::uint64_t err_dropped = 0;
};

// The tests' reference (with run_captured and buffer_sink): what a captured run gave, kept as
// raw bytes: both streams (standard output after the prefix
// the run was asked to put first), and how the run ended.
struct process_output {
  byte_buffer out;
  byte_buffer err;
  int exit_code = 0;
  std::uint64_t out_dropped = 0;
  std::uint64_t err_dropped = 0;
};

// No bound on what a captured run keeps.
inline constexpr std::size_t keep_everything = std::numeric_limits<std::size_t>::max();

// How a started program's standard streams are set.
enum class child_streams {
  inherited,  // the program's own standard input, output and error
  discarded,  // /dev/null for all three
};

// How long open_on_desktop waits for an opener that is not known to return promptly.
inline constexpr std::chrono::milliseconds desktop_opener_wait{1500};

// Starts programs; the fake in tests records instead of starting.
class process_launcher {
 public:
  virtual ~process_launcher() = default;

  // Runs argv (argv[0] looked up on PATH when it has no slash) to its end, with the program's
  // environment, working directory and standard input, capturing both output streams through
  // separate pipes read at the same time, each into its sink as its bytes arrive. Of what the
  // program writes, at most `keep_at_most` bytes of both streams together go to the sinks; the
  // rest is still read to its end, so the program never blocks on a full pipe, and counted. A
  // refusal says in a Russian sentence why the program did not start (one not found on PATH:
  // the folders searched; no descriptors left for the pipes) and carries the spawn's error
  // number where the system refused (ENOENT: no such program).
  virtual result<run_ending> run_captured_into(const std::vector<std::string>& argv,
                                               output_sink& out, output_sink& err,
                                               std::size_t keep_at_most) = 0;

  // run_captured_into with both streams kept as raw bytes; the captured standard output begins
  // with `out_prefix`, and the prefix does not count against `keep_at_most`. The tests'
  // reference for what a run reads (the program's own runs read into the log's sinks).
  result<process_output> run_captured(const std::vector<std::string>& argv,
                                      std::string_view out_prefix = {},
                                      std::size_t keep_at_most = keep_everything);

  // Runs argv to its end with the program's own streams; gives the exit code.
  virtual result<int> run_inherited(const std::vector<std::string>& argv) = 0;

  // Starts argv and returns as soon as it runs, without waiting for it; a background thread
  // reaps it when it ends, so that no zombie stays. A refusal says why, as run_captured's.
  virtual result<void> start_detached(const std::vector<std::string>& argv,
                                      child_streams streams) = 0;

  // Runs argv with the program's own streams and waits for it at most `most`: its exit code
  // when it ended by then, nothing when it still runs (it is then reaped when it ends, without
  // holding the caller). A refusal says why it did not start, as run_captured's.
  virtual result<std::optional<int>> run_inherited_within(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds most) = 0;

  // Hands argv (the desktop's opener and what it is to open) to the desktop with the program's
  // own streams, and gives the opener's exit code when it has ended, nothing when it still
  // runs. Where the opener returns once the desktop has taken the request (macOS `open`), this
  // waits for it to end (run_inherited); where it may last as long as the opened application
  // (`xdg-open` outside a full desktop), for `desktop_opener_wait` at most, long enough for an
  // opener that fails at once to have ended. A refusal: the opener could not be started.
  result<std::optional<int>> open_on_desktop(const std::vector<std::string>& argv);
};

// Puts /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later takes a standard stream's number and every child finds all three open.
// Call first thing in main, before any other thread runs or any file is opened.
void fill_closed_standard_streams();

// The real launcher (posix_spawnp). Safe to call from any thread.
process_launcher& system_process_launcher();

}  // namespace vf
