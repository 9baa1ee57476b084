#!/usr/bin/env python3
"""Fails on a name that only Linux has (st_mtim, SOCK_CLOEXEC, prlimit, accept4, pipe2, statx,
/proc paths, MSG_NOSIGNAL, epoll, ...) in a file that the test command compiles on a Mac,
unless that use is guarded. A file compiled on the Mac is every C, C++ and Objective-C++
source and header under src/ and tests/, except:
  - files whose name ends in -linux (foo-linux.cpp, foo-linux_test.cpp), which CMake leaves out
    on the Mac, and
  - tests/window/, whose tests CMake registers on Linux only.
A use is guarded when it stands
  - inside #if defined(__linux__) / #ifdef __linux__, or in the #else of #if defined(__APPLE__)
    or #if !defined(__linux__);
  - inside #if defined(NAME) / #ifdef NAME for that very name (a feature test);
  - in a file that defines a fallback for the name (#ifndef NAME ... #define NAME), or that
    includes, directly or not, a header of ours that does;
  - on a line that holds, or follows a line that holds, the words "run-time guard" (a path
    such as /proc that is tested for before it is read, in a script the test writes).
Names in comments, and identifiers inside string literals, do not count; a path such as /proc/
counts inside a string as well.

Usage: linux_only_names.py <source folder>"""

import pathlib
import re
import sys

# (pattern over code outside string literals, the name, what to use instead)
IDENTIFIERS = [
    (r"\bst_[amc]tim\b", "st_mtim", "platform/stat_time.hpp's modification_time (Darwin: st_mtimespec)"),
    (r"\bSOCK_CLOEXEC\b", "SOCK_CLOEXEC", "socket() and then fcntl(FD_CLOEXEC), or #if defined(SOCK_CLOEXEC)"),
    (r"\bSOCK_NONBLOCK\b", "SOCK_NONBLOCK", "socket() and then fcntl(O_NONBLOCK)"),
    (r"\bprlimit\b", "prlimit", "setrlimit in the process itself (a child: sh's ulimit) and read it from a child"),
    (r"\baccept4\b", "accept4", "accept() and then fcntl()"),
    (r"\bpipe2\b", "pipe2", "pipe() and then fcntl(FD_CLOEXEC)"),
    (r"\bdup3\b", "dup3", "dup2() and then fcntl(FD_CLOEXEC)"),
    (r"\bstatx\b", "statx", "stat()"),
    (r"\bgetdents(?:64)?\b", "getdents", "readdir() or std::filesystem"),
    (r"\bmremap\b", "mremap", "a new mapping and a copy"),
    (r"\bepoll_\w+", "epoll", "poll()"),
    (r"\beventfd\b", "eventfd", "a pipe"),
    (r"\bsignalfd\b", "signalfd", "a signal handler and a pipe"),
    (r"\btimerfd_\w+", "timerfd", "poll()'s time limit"),
    (r"\binotify_\w+", "inotify", "reading the folder again"),
    (r"\bmemfd_create\b", "memfd_create", "a file in a temporary folder"),
    (r"\bMSG_NOSIGNAL\b", "MSG_NOSIGNAL", "tests/support/loopback_socket.hpp's fallback, or SO_NOSIGPIPE"),
    (r"\bO_PATH\b", "O_PATH", "open() without it"),
    (r"\bO_TMPFILE\b", "O_TMPFILE", "a named temporary file"),
    (r"\bSO_PEERCRED\b", "SO_PEERCRED", "platform/peer_account.hpp"),
    (r"\bprctl\b", "prctl", "nothing: it has no Mac form"),
    (r"\bclose_range\b", "close_range", "closing each descriptor"),
    (r"\bppoll\b", "ppoll", "poll()"),
    (r"\bpidfd_\w+", "pidfd", "waitpid()"),
    (r"\bsched_getaffinity\b", "sched_getaffinity", "sysconf(_SC_NPROCESSORS_ONLN)"),
    (r"\bF_SETPIPE_SZ\b", "F_SETPIPE_SZ", "#if defined(F_SETPIPE_SZ)"),
    (r"\bAF_NETLINK\b", "AF_NETLINK", "a -linux file"),
    (r"\bget_nprocs\b", "get_nprocs", "sysconf(_SC_NPROCESSORS_ONLN)"),
]
# (pattern over the text inside string literals, the name, what to use instead)
PATHS = [
    (r"/proc/|^/proc$", "/proc", None),
]
# Headers only Linux has.
HEADERS = re.compile(
    r"^\s*#\s*include\s*<(linux/[^>]*|sys/(?:epoll|prctl|sendfile|inotify|eventfd|signalfd|"
    r"timerfd|sysinfo|vfs|sysmacros)\.h|mntent\.h)>")

SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".mm"}
LINUX_FILE = re.compile(r"-linux(?:_test)?\.[A-Za-z]+$")
MARKER = "run-time guard"
DIRECTIVE = re.compile(r"^\s*#\s*(\w+)\s*(.*)$")
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*"([^"]+)"')
RAW_START = re.compile(r'(?:u8|[uUL])?R"([^()\\ ]{0,16})\(')


def built_on_the_mac(root):
    """The sources and headers that the test command compiles on a Mac, as paths under `root`."""
    files = []
    for top in ("src", "tests"):
        for p in sorted((root / top).rglob("*")):
            rel = p.relative_to(root).as_posix()
            if not p.is_file() or p.suffix not in SUFFIXES or LINUX_FILE.search(p.name):
                continue
            if rel.startswith("tests/window/"):
                continue
            files.append(p)
    return files


def split_code(text):
    """Each line of `text` as (code, strings): the code with comments and string literals blanked,
    and the contents of the string literals that touch the line. Raw strings and block comments
    may span lines."""
    lines = []
    code, strings = [], []
    current = None  # the string literal being read
    i, n = 0, len(text)
    state = "code"
    raw_end = ""
    while i < n:
        c = text[i]
        if c == "\n":
            if state in ("string", "raw"):
                strings.append("".join(current))
                current = [] if state == "raw" else None
                if state == "string":
                    state = "code"  # an unterminated literal ends with its line
            if state == "line_comment":
                state = "code"
            lines.append(("".join(code), strings))
            code, strings = [], []
            i += 1
            continue
        if state == "code":
            if text.startswith("//", i):
                state = "line_comment"
                i += 2
                continue
            if text.startswith("/*", i):
                state = "block_comment"
                i += 2
                continue
            m = RAW_START.match(text, i)
            if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
                state, raw_end, current = "raw", ")" + m.group(1) + '"', []
                code.append(" ")
                i = m.end()
                continue
            if c == '"':
                state, current = "string", []
                code.append(" ")
                i += 1
                continue
            if c == "'":
                j = i + 1
                while j < n and text[j] not in "'\n":
                    j += 2 if text[j] == "\\" else 1
                code.append(" ")
                i = j + 1
                continue
            code.append(c)
            i += 1
        elif state == "line_comment":
            i += 1
        elif state == "block_comment":
            if text.startswith("*/", i):
                state = "code"
                i += 2
            else:
                i += 1
        elif state == "string":
            if c == "\\" and i + 1 < n:
                current.append(text[i:i + 2])
                i += 2
            elif c == '"':
                strings.append("".join(current))
                current, state = None, "code"
                i += 1
            else:
                current.append(c)
                i += 1
        elif state == "raw":
            if text.startswith(raw_end, i):
                strings.append("".join(current))
                current, state = None, "code"
                i += len(raw_end)
            else:
                current.append(c)
                i += 1
    if code or strings:
        lines.append(("".join(code), strings))
    return lines


def positive(cond, name):
    """Whether the condition `cond` of an #if asks for `name` to be defined (never when it
    combines tests with ||)."""
    if "||" in cond or negative(cond, name):
        return False
    return re.search(r"\bdefined\s*\(?\s*" + re.escape(name) + r"\b", cond) is not None or \
        re.fullmatch(r"\s*" + re.escape(name) + r"\s*", cond) is not None


def negative(cond, name):
    """Whether `cond` asks for `name` to be undefined."""
    if "||" in cond:
        return False
    return re.search(r"!\s*defined\s*\(?\s*" + re.escape(name) + r"\b", cond) is not None


def branch_condition(kind, rest):
    if kind == "ifdef":
        return "defined(" + rest.split()[0] + ")" if rest.split() else ""
    if kind == "ifndef":
        return "!defined(" + rest.split()[0] + ")" if rest.split() else ""
    return rest


def excludes_mac(cond):
    return positive(cond, "__linux__") or negative(cond, "__APPLE__")


def requires_mac(cond):
    return positive(cond, "__APPLE__") or negative(cond, "__linux__")


class Frame:
    """One #if ... #endif group being read: the conditions of its branches so far."""

    def __init__(self, cond):
        self.earlier = []
        self.cond = cond
        self.is_else = False

    def guards(self, name):
        """Whether the branch being read keeps `name` off the Mac, or tests for `name` itself."""
        if self.is_else:
            return any(requires_mac(c) for c in self.earlier) or any(
                negative(c, name) for c in self.earlier)
        if excludes_mac(self.cond) or positive(self.cond, name):
            return True
        return any(requires_mac(c) for c in self.earlier)


def fallbacks_in(text):
    """The names that `text` defines a fallback for: #ifndef NAME (or #if !defined(NAME))
    followed, before the group ends, by #define NAME."""
    names = set()
    stack = []
    for line in text.splitlines():
        m = DIRECTIVE.match(line)
        if not m:
            continue
        kind, rest = m.group(1), m.group(2)
        if kind in ("if", "ifdef", "ifndef"):
            cond = branch_condition(kind, rest)
            wanted = re.findall(r"!\s*defined\s*\(?\s*(\w+)", cond)
            stack.append(set(wanted))
        elif kind in ("elif", "else"):
            if stack:
                stack[-1] = set()
        elif kind == "endif":
            if stack:
                stack.pop()
        elif kind == "define":
            defined = rest.split()[0].split("(")[0] if rest.split() else ""
            if any(defined in frame for frame in stack):
                names.add(defined)
    return names


def resolve(root, including, name):
    for base in (including.parent, root / "tests", root / "src"):
        p = base / name
        if p.is_file():
            return p
    return None


def provided(root, path, cache, seen=None):
    """The fallbacks that `path` defines or gets from the headers of ours it includes."""
    if path in cache:
        return cache[path]
    seen = seen or set()
    if path in seen:
        return set()
    seen.add(path)
    text = path.read_text(encoding="utf-8", errors="replace")
    names = fallbacks_in(text)
    for line in text.splitlines():
        m = INCLUDE.match(line)
        if m:
            header = resolve(root, path, m.group(1))
            if header is not None:
                names |= provided(root, header, cache, seen)
    cache[path] = names
    return names


def findings_in(root, path, cache):
    """Each unguarded use in `path`: (line number, name, what to use instead)."""
    text = path.read_text(encoding="utf-8", errors="replace")
    fallbacks = provided(root, path, cache)
    raw_lines = text.splitlines()
    found = []
    stack = []
    for number, (code, strings) in enumerate(split_code(text), start=1):
        raw = raw_lines[number - 1] if number <= len(raw_lines) else ""
        m = DIRECTIVE.match(code)
        if m and m.group(1) != "include":
            kind, rest = m.group(1), m.group(2)
            if kind in ("if", "ifdef", "ifndef"):
                stack.append(Frame(branch_condition(kind, rest)))
            elif kind == "elif" and stack:
                stack[-1].earlier.append(stack[-1].cond)
                stack[-1].cond = rest
            elif kind == "else" and stack:
                stack[-1].earlier.append(stack[-1].cond)
                stack[-1].is_else = True
            elif kind == "endif" and stack:
                stack.pop()
            continue
        marked = MARKER in raw or (number >= 2 and MARKER in raw_lines[number - 2])
        uses = []
        if HEADERS.match(raw):
            uses.append(("<" + HEADERS.match(raw).group(1) + ">", None))
        for pattern, _, instead in IDENTIFIERS:
            for m in re.finditer(pattern, code):
                uses.append((m.group(0), instead))
        for pattern, name, instead in PATHS:
            if any(re.search(pattern, s) for s in strings):
                uses.append((name, instead))
        for name, instead in uses:
            if marked or name in fallbacks or any(f.guards(name) for f in stack):
                continue
            found.append((number, name, instead))
    return found


def check(root):
    """Every unguarded use under `root`, as "path:line: message" lines."""
    root = pathlib.Path(root)
    cache = {}
    problems = []
    files = built_on_the_mac(root)
    for path in files:
        for number, name, instead in findings_in(root, path, cache):
            problems.append(
                f"{path.relative_to(root).as_posix()}:{number}: {name} is Linux's, and this file "
                f"is built on the Mac: guard it with #if defined(__linux__) or move it into a "
                f"-linux file" + (f", or use {instead}" if instead else ""))
    return files, problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    files, problems = check(sys.argv[1])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} Linux-only names in files built on the Mac")
        return 1
    print(f"{len(files)} files built on the Mac: no Linux-only name outside a guard")
    return 0


if __name__ == "__main__":
    sys.exit(main())
