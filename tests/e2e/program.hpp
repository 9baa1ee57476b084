#pragma once
// Starting the real program for end-to-end tests: a copy of the built program in a fresh
// folder, started there on port 5050 with a stand-in desktop opener first on PATH. ctest runs
// each test with a loopback of its own (tests/support/isolated.sh), so port 5050 is the test's
// alone; where the system allows no namespace, a program already on the port is refused.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace vf::test {

inline constexpr std::uint16_t program_port = 5050;

// Why a test stops when something answers on the program's port before it starts the program:
// it may be the user's open program, which must get no request of the tests.
inline constexpr const char* port_in_use_message =
    "port 5050 is in use (is versefold-web open?): close it and run the tests again";

// A fresh folder holding a copy of versefold-web (no converter unless one is added), and a
// folder `bin/` whose stand-in `xdg-open` appends each argument it gets, one per line, to
// `opened.txt` in the program folder, and whose stand-in `osascript` does the same to
// `notified.txt`. No window module unless one is added.
class program_dir {
 public:
  program_dir();
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path program() const { return base() / "versefold-web"; }
  std::filesystem::path output() const { return base() / "output"; }
  std::filesystem::path stub_bin() const { return base() / "bin"; }
  std::filesystem::path opened_log() const { return base() / "opened.txt"; }

  // Writes a file into the program folder (relative path), executable when asked.
  std::filesystem::path add_file(const std::string& relative, const std::string& content,
                                 bool executable = false) const;
  // Copies a fixture of tests/fixtures beside the program as the converter script.
  void add_converter(const std::string& fixture_name) const;
  // Puts a window module beside the program that shows no window and writes each notification
  // it is asked for, title and text one line each, to `notified.txt`.
  void add_notice_module() const;
  // Puts a window module beside the program whose window is closed as soon as it is run; it
  // writes what the program asks of it to `window.txt` (tests/e2e/closing_module.cpp).
  void add_closing_module() const;
  // Lines appended by the stand-in opener so far.
  std::vector<std::string> opened() const;
  // The same without the page's address, which the program opens in the browser a second
  // after it starts when it shows no window: whatever else was opened.
  std::vector<std::string> opened_besides_the_page() const;
  // What the stand-in notifiers were given so far, one line each.
  std::vector<std::string> notified() const;

 private:
  temp_dir dir_;
};

// How long a test waits at most for the program it starts to listen: far more than it takes on
// a loaded two-core machine under ThreadSanitizer, and well under ctest's limit of an entry.
inline constexpr std::chrono::seconds start_bound{45};

struct program_setup {
  std::vector<std::pair<std::string, std::string>> env;  // variables set or replaced
  std::optional<std::filesystem::path> executable;       // start this path instead (a link)
  bool wait_listening = true;                            // wait until its own page is served
  bool port_held_by_test = false;   // the test itself holds the port: no refusal when it answers
  std::vector<int> closed_streams;  // of 0, 1 and 2: started with these closed
};

class running_program {
 public:
  // Throws, having sent nothing, with `port_in_use_message` when the port answers already
  // (unless `port_held_by_test`); with `wait_listening`, returns once the port serves the page
  // of this program (its output folder in the page), and throws when it serves another.
  running_program(const program_dir& dir, program_setup setup = {});
  ~running_program();  // SIGTERM, then SIGKILL, and reaps the process
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  pid_t pid() const { return pid_; }
  // Exit status (or -signal) once it ended within `timeout`, else nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // What the program wrote to standard error so far.
  std::string stderr_text() const;
  std::string stdout_text() const;
  // The program's threads and open file descriptors now, as the system lists them (Linux).
  std::size_t thread_count() const;
  std::size_t open_fd_count() const;
  // Whether the program has accepted the loopback connection whose client end is `client_fd`:
  // it holds a descriptor of that connection's server end (Linux; false elsewhere). A connection
  // still waiting in the listener's queue has no such descriptor yet.
  bool holds_connection(int client_fd) const;
  // The processor time it has used so far, user and system (Linux; zero elsewhere).
  std::chrono::milliseconds cpu_time() const;
  // Lowers its limit of open descriptors to the ones it holds now and `spare` more (Linux),
  // once it has opened its page and reaped the opener and one page has been served: the
  // sanitizer build's first check of a parser's type opens a pipe, which a process without
  // descriptors cannot. restore_descriptor_limit sets the limit it had again. Both false on failure.
  bool lower_descriptor_limit(std::size_t spare);
  bool restore_descriptor_limit();
  // Whether, within `timeout`, the program has had its page opened by the stand-in opener (a
  // program without a window module does so about a second after it starts) and has reaped
  // that opener: from then on it holds only what it serves with. On other systems than Linux
  // only the opening is seen.
  bool wait_page_opened(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void stop();  // SIGTERM, then SIGKILL; reaps it

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_, err_path_, opened_log_;
  std::optional<rlimit> descriptor_limit_;  // the one it had before lower_descriptor_limit
};

// A stand-in opener in place of the usual one (as `xdg-open` and `open`) that records its
// arguments as that one does, and where its standard streams lead, then stays for `seconds`
// holding them (through a child, as a browser run in the foreground would) before it notes that
// it is done. Dropping this ends whatever of it still runs.
class lingering_opener {
 public:
  lingering_opener(const program_dir& dir, int seconds);
  ~lingering_opener();
  lingering_opener(const lingering_opener&) = delete;
  lingering_opener& operator=(const lingering_opener&) = delete;

  // Where its standard input, output and error led, one line each per run, as readlink (Linux)
  // or lsof (macOS) gives.
  std::vector<std::string> streams() const;
  // Whether some run of it stayed its time and ended by itself.
  bool done() const;

 private:
  const program_dir& dir_;
};

// The body the page posts with a title typed in and the opening boxes unticked, so that the
// command line is short and predictable.
std::string run_body(const program_dir& dir, const std::string& title, bool show_log = true);

using header_list = std::vector<std::pair<std::string, std::string>>;

// POST "/run" on the program's port with that body.
std::optional<http_reply> post_run(const std::string& body, header_list headers = {});

// The text of the page's log panel as sent (still HTML-escaped, without the blocks it is
// cut into), or nothing without one.
std::optional<std::string> log_of(const std::string& page);

// The shipped bound on the markup that the page of a run holds of the converter's output.
inline constexpr std::uint64_t output_bound = 24ull * 1024 * 1024;

// Takes the notes that stand where output was left out (a line "[… пропущено N байт …]" each)
// out of `log`; gives the bytes they say were left out, all together.
std::uint64_t take_left_out_notes(std::string& log);

// The whole content of a file; empty when it can't be read.
std::string file_text(const std::filesystem::path& p);

// Checks `done` every 10 ms until it holds (true) or `timeout` has passed (false).
bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done);

// Waits until 127.0.0.1:port accepts connections; false after `timeout`.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace vf::test
