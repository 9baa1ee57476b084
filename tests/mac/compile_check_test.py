#!/usr/bin/env python3
"""The Mac compile check catches the faults a desk edit of the Mac code makes: each fault below
is put into a copy of the sources, one at a time, and the check must fail on that copy with the
compiler's word for it; the unchanged copy must compile.

  compile_check_test.py SOURCE_DIR WORK_DIR [--clang CLANG]

Each fault replaces the first place its text is found. A fault whose text is no longer found in
its file fails this test: the fault is to be moved to what the file says now. Exits 77 where the check itself is skipped."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = "src/window/cocoa_window-macos.mm"

# (what is wrong, file, text in it, the text with the fault, what the compiler must say)
FAULTS = [
    ("a misspelled property", MODULE,
     "_window.miniaturized", "_window.minimised",
     "property 'minimised' not found"),
    ("a navigation-response policy given where an action policy belongs", MODULE,
     "decisionHandler(own ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);",
     "decisionHandler(own ? WKNavigationResponsePolicyAllow : WKNavigationResponsePolicyCancel);",
     "WKNavigationActionPolicy"),
    ("a misspelled selector", MODULE,
     "activateFileViewerSelectingURLs:", "activateFileViewerSelectingURL:",
     "activateFileViewerSelectingURL:"),
    ("a const char* passed for an NSString*", MODULE,
     "window.title = @(args.title);", "window.title = args.title;",
     "const char *"),
    ("an argument left out of a message", MODULE,
     "loadHTMLString:refusal_page(_address, error) baseURL:nil]",
     "loadHTMLString:refusal_page(_address, error)]",
     "loadHTMLString:"),
    ("a delegate method implemented with the wrong block type", MODULE,
     "decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {",
     "decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {",
     "conflicting parameter types"),
    ("a class method sent as an instance method", MODULE,
     "[WKWebsiteDataStore nonPersistentDataStore]",
     "[[WKWebsiteDataStore alloc] nonPersistentDataStore]",
     "nonPersistentDataStore"),
    ("Linux's sendfile arguments given to Darwin's", "src/platform/socket-macos.cpp",
     "::sendfile(file, fd, static_cast<off_t>(offset), &len, nullptr, 0)",
     "::sendfile(fd, file, nullptr, len)",
     "sendfile"),
    ("a misspelled socket option", "src/platform/socket-macos.cpp",
     "SO_NOSIGPIPE, &on", "SO_NO_SIGPIPE, &on",
     "SO_NO_SIGPIPE"),
    ("a size given where sysctlbyname wants its address", "src/platform/peer_account-macos.cpp",
     'sysctlbyname("net.inet.tcp.pcblist64", nullptr, &size,',
     'sysctlbyname("net.inet.tcp.pcblist64", nullptr, size,',
     "sysctlbyname"),
    ("the buffer size given by value to _NSGetExecutablePath", "src/platform/own_path-macos.cpp",
     "_NSGetExecutablePath(buf.data(), &size)", "_NSGetExecutablePath(buf.data(), size)",
     "_NSGetExecutablePath"),
]


def check(source, work, clang, *files):
    cmd = [sys.executable, os.path.join(HERE, "compile_check.py"), source, work, *files]
    if clang:
        cmd += ["--clang", clang]
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def copy_sources(source_dir, into):
    shutil.rmtree(into, ignore_errors=True)
    for part in ("src", os.path.join("tests", "mac")):
        shutil.copytree(os.path.join(source_dir, part), os.path.join(into, part))


def main():
    args = sys.argv[1:]
    clang = None
    if "--clang" in args:
        i = args.index("--clang")
        clang = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    source_dir, work_dir = (os.path.abspath(a) for a in args)
    copy = os.path.join(work_dir, "sources")
    copy_sources(source_dir, copy)

    clean = check(copy, os.path.join(work_dir, "check"), clang)
    if clean.returncode == 77:
        print(clean.stdout.strip())
        return 77
    if clean.returncode != 0:
        print(f"the unchanged sources do not compile:\n{clean.stdout}")
        return 1

    problems = []
    for what, rel, text, fault, said in FAULTS:
        path = os.path.join(copy, rel)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        if text not in original:
            problems.append(f"{what}: {rel} no longer holds {text!r}; move the fault")
            continue
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(text, fault, 1))
        try:
            done = check(copy, os.path.join(work_dir, "check"), clang, rel)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        if done.returncode == 0:
            problems.append(f"{what} ({rel}): compiled without complaint")
        elif said not in done.stdout:
            problems.append(f"{what} ({rel}): failed, but without {said!r}:\n{done.stdout}")
        else:
            lines = [l for l in done.stdout.splitlines() if "error:" in l]
            print(f"caught: {what} ({rel}): {lines[0].split('error:', 1)[1].strip() if lines else ''}")
    for p in problems:
        print(f"NOT CAUGHT: {p}")
    print(f"{len(FAULTS) - len(problems)} of {len(FAULTS)} seeded faults caught")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
