#include "platform/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/mutex.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace vf {

namespace {

std::string reason(int err) { return std::generic_category().message(err); }

[[noreturn]] void fail(const char* what, int err) {
  throw std::system_error(err, std::generic_category(), what);
}

// The file actions of one spawn, released when dropped.
class spawn_actions {
 public:
  spawn_actions() {
    if (int e = posix_spawn_file_actions_init(&fa_)) fail("posix_spawn_file_actions_init", e);
  }
  ~spawn_actions() { posix_spawn_file_actions_destroy(&fa_); }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;

  void dup2(int fd, int target) {
    if (int e = posix_spawn_file_actions_adddup2(&fa_, fd, target))
      fail("posix_spawn_file_actions_adddup2", e);
  }

  // Leaves the child with standard input, output and error only. On macOS the attributes'
  // close-on-exec default does the closing; the three are named here so that they stay.
  void keep_only_standard_streams() {
#if defined(__APPLE__)
    for (int fd = 0; fd <= 2; ++fd) {
      if (int e = posix_spawn_file_actions_addinherit_np(&fa_, fd))
        fail("posix_spawn_file_actions_addinherit_np", e);
    }
#else
    if (int e = posix_spawn_file_actions_addclosefrom_np(&fa_, 3))
      fail("posix_spawn_file_actions_addclosefrom_np", e);
#endif
  }

  // Standard input, output and error on /dev/null.
  void null_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
      if (int e = posix_spawn_file_actions_addopen(&fa_, fd, "/dev/null",
                                                   fd == 0 ? O_RDONLY : O_WRONLY, 0))
        fail("posix_spawn_file_actions_addopen", e);
    }
  }

  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// The spawn attributes every child gets: default handling of SIGPIPE and SIGXFSZ, whatever
// this program does with them, and no blocked signals inherited from the calling thread.
class spawn_attributes {
 public:
  spawn_attributes() {
    if (int e = posix_spawnattr_init(&attr_)) fail("posix_spawnattr_init", e);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    int e = posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (e == 0) e = posix_spawnattr_setsigmask(&attr_, &no_mask);
    if (e == 0) e = posix_spawnattr_setflags(&attr_, flags);
    if (e != 0) {
      posix_spawnattr_destroy(&attr_);
      fail("posix_spawnattr", e);
    }
  }
  ~spawn_attributes() { posix_spawnattr_destroy(&attr_); }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;

  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Why `program` could not be started, as a sentence for the person who asked: `err` is the
// spawn's error number. A program looked up on PATH and not found names the folders it was
// looked for in.
std::string start_failure(const std::string& program, int err) {
  const std::string name = "«" + program + "»";
  const bool looked_up = program.find('/') == std::string::npos;
  switch (err) {
    case ENOENT: {
      if (!looked_up) return "Не найдена программа " + name + ": такого файла нет.";
      const char* path = std::getenv("PATH");
      std::string folders;
      if (path != nullptr) {
        folders = path;
      } else {
        folders.resize(::confstr(_CS_PATH, nullptr, 0));
        if (!folders.empty()) folders.resize(::confstr(_CS_PATH, folders.data(), folders.size()) - 1);
      }
      if (folders.empty()) return "Не найдена программа " + name + ": переменная PATH пуста.";
      return "Не найдена программа " + name + ": её нет ни в одной из папок PATH (" + folders +
             "). Установите её или положите ссылку на неё в одну из этих папок.";
    }
    case EACCES:
      return "Программу " + name + " нельзя запустить: нет права на её запуск.";
    case ENOEXEC:
      return "Файл " + name + " не является программой, которую система может запустить.";
    case E2BIG:
      return "Командная строка для " + name + " слишком длинна для системы.";
    case EAGAIN:
    case ENOMEM:
      return "Система сейчас не может запустить новую программу: не хватает ресурсов (" +
             reason(err) + ").";
    default:
      return "Система не запустила программу " + name + " (" + reason(err) + ").";
  }
}

// The argv array for the system: pointers into `args`, ended by a null pointer. An element
// holding a NUL cannot reach the program unchanged, so it is refused as an invalid argument.
result<std::vector<char*>> argv_pointers(const std::vector<std::string>& args) {
  if (args.empty()) return refusal{"Нечего запускать: командная строка пуста."};
  std::vector<char*> ptrs;
  ptrs.reserve(args.size() + 1);
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos)
      return refusal{"В командной строке есть нулевой символ (NUL), а его нельзя передать "
                     "программе."};
    ptrs.push_back(const_cast<char*>(a.c_str()));
  }
  ptrs.push_back(nullptr);
  return ptrs;
}

// Starts the program; the spawn's own error number on a refusal.
result<pid_t> spawn(const std::vector<std::string>& args, spawn_actions& actions) {
  auto argv = argv_pointers(args);
  if (!argv) return refusal{argv.message()};
  spawn_attributes attr;
  pid_t pid = -1;
  int e = posix_spawnp(&pid, argv->front(), actions.get(), attr.get(), argv->data(), environ);
  if (e != 0) return refusal{start_failure(args.front(), e), e};
  return pid;
}

// A wait status as an exit code: the exit status, or the negative number of the ending signal.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

// Waits for the child to end: its exit code (exit_code_of).
int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid", errno);
  }
  return exit_code_of(status);
}

// What the one thread that reaps a child learns of its end: its exit code (exit_code_of), once
// it has ended. Shared by that thread and the caller that waits for it.
class child_end {
 public:
  void set(int code) {
    mutex_lock lock(m_);
    code_ = code;
    ended_.notify_all();
  }
  // The exit code once the child has ended within `most`, else nothing.
  std::optional<int> within(std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    mutex_lock lock(m_);
    while (!code_ && ended_.wait_until(m_, until)) {
    }
    return code_;
  }

 private:
  mutex m_;
  condition ended_;
  std::optional<int> code_ VF_GUARDED_BY(m_);
};

// Reaps the child when it ends, without holding the caller, and tells `end` (when given) how
// it ended: on a detached thread, or here and now when no thread can be had, so that no
// zombie is left either way.
void reap_in_background(pid_t pid, std::shared_ptr<child_end> end = nullptr) {
  auto reap = [pid, end] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    if (end == nullptr) return;
    end->set(exit_code_of(status));
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    reap();
  }
}

struct pipe_ends {
  unique_fd read;
  unique_fd write;
};

// Why no pipe could be made, as the log shows it: out of descriptors is the program's own
// state, which the user can act on, so it is said in the page's language.
std::string pipe_failure(int err) {
  if (err == EMFILE || err == ENFILE)
    return "У программы не осталось свободных дескрипторов файлов для каналов вывода (" +
           reason(err) + ").";
  return "Не удалось создать канал для вывода программы (" + reason(err) + ").";
}

result<pipe_ends> make_pipe() {
  int fds[2];
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return refusal{pipe_failure(errno)};
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return refusal{pipe_failure(errno)};
#endif
  return pipe_ends{unique_fd(fds[0]), unique_fd(fds[1])};
}

// A pipe holds narrow_pipe_size until it is widened. One that a read finds full is widened to
// a mebibyte where the system allows, so a child writing fast is woken and read a mebibyte at
// a time; a child that writes little costs no widening.
constexpr std::size_t wide_pipe = 1024 * 1024;

void widen_pipe(int fd) {
#if defined(F_SETPIPE_SZ)
  ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(wide_pipe));  // refused beyond the user's share
#else
  (void)fd;
#endif
}

// Reads both pipes at the same time, each to its end, so that a child writing much to one of
// them never stalls while the other is read. Each read goes into its stream's sink while fewer
// than `keep_at_most` bytes of both together were given; past that, reads go to a scratch
// buffer and only their lengths are counted in `dropped`.
void drain(std::array<int, 2> fds, std::array<output_sink*, 2> sinks,
           std::array<std::uint64_t*, 2> dropped, std::size_t keep_at_most) {
  std::array<pollfd, 2> pfds{pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
  std::array<bool, 2> widened{false, false};
  std::size_t kept = 0;
  std::vector<char> scratch;
  int open_count = 2;
  while (open_count > 0) {
    int n = ::poll(pfds.data(), pfds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("poll", errno);
    }
    for (std::size_t i = 0; i < pfds.size(); ++i) {
      if (pfds[i].fd < 0 || pfds[i].revents == 0) continue;
      const std::size_t allowed = keep_at_most - kept;
      std::span<char> into;
      if (allowed > 0) {
        into = sinks[i]->room(allowed);
        if (into.size() > allowed) into = into.first(allowed);
      } else {
        if (scratch.empty()) scratch.resize(wide_pipe);
        into = scratch;
      }
      ssize_t got = ::read(pfds[i].fd, into.data(), into.size());
      if (got > 0) {
        const auto g = static_cast<std::size_t>(got);
        if (allowed > 0) {
          sinks[i]->commit(g);
          kept += g;
        } else {
          *dropped[i] += g;
        }
        if (g >= narrow_pipe_size && !widened[i]) {
          widen_pipe(pfds[i].fd);
          widened[i] = true;
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of the stream, or a pipe that can no longer be read: it is done either way.
        pfds[i].fd = -1;
        --open_count;
      }
    }
  }
}

class posix_launcher final : public process_launcher {
 public:
  result<run_ending> run_captured_into(const std::vector<std::string>& argv, output_sink& out,
                                       output_sink& err, std::size_t keep_at_most) override {
    auto out_pipe = make_pipe();
    if (!out_pipe) return refusal{out_pipe.message()};
    auto err_pipe = make_pipe();
    if (!err_pipe) return refusal{err_pipe.message()};
    spawn_actions actions;
    actions.dup2(out_pipe->write.get(), STDOUT_FILENO);
    actions.dup2(err_pipe->write.get(), STDERR_FILENO);
    actions.keep_only_standard_streams();

    auto pid = spawn(argv, actions);
    if (!pid) return pid.why();
    // Only the child holds the write ends now, so each pipe ends when the child (and whatever
    // it passed them to) closes them.
    out_pipe->write.reset();
    err_pipe->write.reset();

    run_ending ending;
    try {
      drain({out_pipe->read.get(), err_pipe->read.get()}, {&out, &err},
            {&ending.out_dropped, &ending.err_dropped}, keep_at_most);
    } catch (...) {
      // The child must not stay a zombie; closing the pipes lets a writing child end.
      out_pipe->read.reset();
      err_pipe->read.reset();
      wait_exit_code(*pid);
      throw;
    }
    ending.exit_code = wait_exit_code(*pid);
    return ending;
  }

  result<int> run_inherited(const std::vector<std::string>& argv) override {
    spawn_actions actions;
    actions.keep_only_standard_streams();
    auto pid = spawn(argv, actions);
    if (!pid) return pid.why();
    return wait_exit_code(*pid);
  }

  result<std::optional<int>> run_inherited_within(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds most) override {
    spawn_actions actions;
    actions.keep_only_standard_streams();
    auto pid = spawn(argv, actions);
    if (!pid) return pid.why();
    auto end = std::make_shared<child_end>();
    reap_in_background(*pid, end);
    return end->within(most);
  }

  result<void> start_detached(const std::vector<std::string>& argv,
                              child_streams streams) override {
    spawn_actions actions;
    if (streams == child_streams::discarded) actions.null_standard_streams();
    actions.keep_only_standard_streams();
    auto pid = spawn(argv, actions);
    if (!pid) return pid.why();
    reap_in_background(*pid);
    return {};
  }
};

}  // namespace

std::span<char> buffer_sink::room(std::size_t most) {
  // A read asks for as much as was read so far, from 64 KiB up to a mebibyte: a program that
  // writes little costs no large buffer, one that writes much is read in few calls.
  constexpr std::size_t least = 64 * 1024, largest = 1024 * 1024;
  const std::size_t want = std::min(most, std::clamp(text_.size(), least, largest));
  char* at = text_.room(want);
  return {at, std::min(text_.capacity() - text_.size(), most)};
}

void write_to(output_sink& sink, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::span<char> into = sink.room(bytes.size());
    const std::size_t n = std::min(into.size(), bytes.size());
    std::memcpy(into.data(), bytes.data(), n);
    sink.commit(n);
    bytes.remove_prefix(n);
  }
}

result<process_output> process_launcher::run_captured(const std::vector<std::string>& argv,
                                                      std::string_view out_prefix,
                                                      std::size_t keep_at_most) {
  process_output captured;
  captured.out.append(out_prefix);
  buffer_sink out(captured.out), err(captured.err);
  auto ended = run_captured_into(argv, out, err, keep_at_most);
  if (!ended) return ended.why();
  captured.exit_code = ended->exit_code;
  captured.out_dropped = ended->out_dropped;
  captured.err_dropped = ended->err_dropped;
  return captured;
}

result<std::optional<int>> process_launcher::open_on_desktop(const std::vector<std::string>& argv) {
#if defined(__APPLE__)
  auto ran = run_inherited(argv);
  if (!ran) return ran.why();
  return std::optional<int>(*ran);
#else
  return run_inherited_within(argv, desktop_opener_wait);
#endif
}

void fill_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since the ones below it are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

process_launcher& system_process_launcher() {
  static posix_launcher launcher;
  return launcher;
}

}  // namespace vf
