// The listing where the system refuses statx, as an older kernel, a seccomp filter or a
// container's policy does: a child process refuses it to itself with a filter and lists there.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "files/list_output_files.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace vf {
namespace {

#if defined(__x86_64__)
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned this_arch = 0;
#endif

// From now on statx, in this process, fails with `error` without reaching the kernel.
bool refuse_statx(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// One line per entry: its name, size and time as the page shows them.
std::string listed(const std::filesystem::path& dir) {
  std::string out;
  for (const file_entry& e : list_output_files(dir))
    out += e.name + "\t" + e.size + "\t" + e.mtime + "\n";
  return out;
}

// The listing of `dir` made by a child to which statx is refused with `error`; a line of its
// own when the filter could not be set.
std::string listed_without_statx(const std::filesystem::path& dir, int error) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed\n";
  unique_fd in(ends[0]), out(ends[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    in.reset();
    const std::string text = refuse_statx(error) ? listed(dir) : "no filter\n";
    const bool sent = ::write(out.get(), text.data(), text.size()) ==
                      static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  out.reset();
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = ::read(in.get(), buf, sizeof buf)) > 0;) text.append(buf, got);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child failed\n";
  return text;
}

TEST(FolderEntriesWithoutStatx, ListsEveryFileWithFstatat) {
  if (this_arch == 0) GTEST_SKIP() << "no seccomp architecture number known for this machine";
  test::temp_dir dir;
  dir.write("a.pro", "aaaa");
  dir.write("b.pro", std::string(5000, 'b'));
  dir.write("sub/c.pro", "c");  // a folder: not listed, with statx or without
  const std::string expected = listed(dir.path());
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2) << expected;

  for (const int error : {EPERM, ENOSYS}) {
    SCOPED_TRACE(std::strerror(error));
    EXPECT_EQ(listed_without_statx(dir.path(), error), expected);
  }
}

}  // namespace
}  // namespace vf
