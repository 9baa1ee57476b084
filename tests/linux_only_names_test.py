#!/usr/bin/env python3
"""The check of Linux-only names (linux_only_names.py): what it finds, what it lets pass, and that
it fails on this tree once a Linux-only name is put back into a shared file.

Usage: linux_only_names_test.py <source folder>"""

import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import linux_only_names  # noqa: E402

SOURCE = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".").resolve()

FALLBACK_HEADER = """#pragma once
#include <sys/socket.h>
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
"""

# (what the case shows, the file, its text, the names that must be reported, by line)
CASES = [
    ("a field of the Mac's stat under Linux's name", "src/files/a_test.cpp",
     "struct stat st;\nlong t = st.st_mtim.tv_sec;\n", [(2, "st_mtim")]),
    ("a Linux socket flag", "tests/e2e/a_test.cpp",
     "int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);\n", [(1, "SOCK_CLOEXEC")]),
    ("a Linux call in a header of the tests", "tests/support/a.hpp",
     "inline int f(int p[2]) { return ::pipe2(p, 0); }\n", [(1, "pipe2")]),
    ("a path under /proc in a string", "tests/e2e/b_test.cpp",
     'auto dir = "/proc/" + std::to_string(pid) + "/fd";\n', [(1, "/proc")]),
    ("a header that only Linux has", "src/platform/a-posix.cpp",
     "#include <sys/epoll.h>\n", [(1, "<sys/epoll.h>")]),
    ("the branch that the Mac takes", "src/app/a.cpp",
     "#if !defined(__linux__)\nint f() { return ::accept4(0, 0, 0, 0); }\n#endif\n",
     [(2, "accept4")]),
    ("the Mac's branch, written with a space", "src/app/c.cpp",
     "#if ! defined(__linux__)\nint f() { return ::accept4(0, 0, 0, 0); }\n#endif\n",
     [(2, "accept4")]),
    ("a branch for Linux only", "src/app/b.cpp",
     "#if defined(__linux__)\nint f() { return ::accept4(0, 0, 0, 0); }\n#endif\n", []),
    ("the other branch of a Mac test", "src/platform/b-posix.cpp",
     "#if defined(__APPLE__)\nint f() { return ::pipe(p); }\n#else\n"
     "int f() { return ::pipe2(p, O_CLOEXEC); }\n#endif\nint g() { return ::pipe2(p, 0); }\n",
     [(6, "pipe2")]),
    ("a test for the name itself", "tests/support/b.hpp",
     "#if defined(SOCK_CLOEXEC)\nint fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);\n"
     "#endif\n", []),
    ("a file for Linux only", "src/platform/c-linux.cpp", "long t = st.st_mtim.tv_sec;\n", []),
    ("a test of a file for Linux only", "src/platform/c-linux_test.cpp",
     "long t = st.st_mtim.tv_sec;\n", []),
    ("the window tests, which only Linux runs", "tests/window/a.cpp",
     "int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);\n", []),
    ("names in comments and identifiers in messages", "src/files/b_test.cpp",
     "// Darwin names st_mtim st_mtimespec.\n/* prlimit is Linux's */\n"
     'GTEST_SKIP() << "lowers the limit with prlimit, which only Linux has";\n', []),
    ("a fallback defined in a header it includes", "tests/e2e/c_test.cpp",
     '#include "support/fallback.hpp"\nssize_t n = ::send(fd, p, 1, MSG_NOSIGNAL);\n', []),
    ("MSG_NOSIGNAL without a fallback", "tests/e2e/d_test.cpp",
     "ssize_t n = ::send(fd, p, 1, MSG_NOSIGNAL);\n", [(1, "MSG_NOSIGNAL")]),
    ("a path tested for before it is read", "tests/e2e/e_test.cpp",
     'const char* script = R"(#!/bin/sh\n# a run-time guard: /proc where it exists\n'
     'if [ -d /proc/$$/fd ]; then readlink /proc/$$/fd/1; fi\n)";\n', []),
    ("a raw string that hides nothing after it", "tests/e2e/f_test.cpp",
     'const char* s = R"(no names here)";\nlong t = st.st_atim.tv_sec;\n', [(2, "st_atim")]),
]


class Cases(unittest.TestCase):
    def test_each_case(self):
        for what, rel, text, wanted in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                (root / "src").mkdir()
                (root / "tests/support").mkdir(parents=True)
                (root / "tests/support/fallback.hpp").write_text(FALLBACK_HEADER)
                path = root / rel
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
                _, problems = linux_only_names.check(root)
                found = []
                for line in problems:
                    where, message = line.split(": ", 1)
                    self.assertEqual(where.rsplit(":", 1)[0], rel)
                    found.append((int(where.rsplit(":", 1)[1]), message.split(" is Linux's")[0]))
                self.assertEqual(found, wanted)


class ThisTree(unittest.TestCase):
    """The real sources: clean as they are, and caught once a Linux-only name is put back."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        for top in ("src", "tests"):
            shutil.copytree(SOURCE / top, self.root / top, symlinks=True)

    def tearDown(self):
        self.tmp.cleanup()

    def test_clean_as_it_is(self):
        _, problems = linux_only_names.check(self.root)
        self.assertEqual(problems, [])

    def test_a_name_put_back_into_a_shared_file_is_caught(self):
        rel = "src/files/list_output_files_test.cpp"
        path = self.root / rel
        lines = path.read_text().splitlines(keepends=True)
        at = next(i for i, line in enumerate(lines) if "modification_time(st)" in line)
        lines[at] = lines[at].replace("modification_time(st)", "st.st_mtim")
        path.write_text("".join(lines))
        _, problems = linux_only_names.check(self.root)
        self.assertEqual(len(problems), 1, problems)
        self.assertTrue(problems[0].startswith(f"{rel}:{at + 1}: st_mtim is Linux's"), problems)


if __name__ == "__main__":
    unittest.main(verbosity=2)
