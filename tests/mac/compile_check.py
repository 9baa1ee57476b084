#!/usr/bin/env python3
"""Compiles the Mac's own code on Linux, so that a wrong selector, property, type or argument
list in it fails the tests here rather than a Mac user's build.

  compile_check.py SOURCE_DIR WORK_DIR [--clang CLANG] [FILE...]

FILE (a path under SOURCE_DIR) limits the check to those files.

- The window module, src/window/*-macos.mm: Objective-C++ with ARC under clang, against
  Debian's GNUstep (Foundation and AppKit) and the project's own declarations of what GNUstep
  lacks or spells differently and of WebKit and Core Graphics (tests/mac/appkit_gaps.h,
  tests/mac/include/), each written from Apple's documentation.
- Every src/**/*-macos.cpp: C++20 under clang with libc++, against Linux's C library and the
  project's own declarations of the Darwin-only names they use (tests/mac/darwin/), each
  written from the macOS manual page it names.

Warnings are errors (-Wall -Wextra -Werror); nothing is linked or run (-fsyntax-only).

Debian's GNUstep is built on GCC's Objective-C runtime, whose headers clang's ARC refuses as
they are, so a copy of them is made in WORK_DIR at every run from the system's own and patched
there (never kept in the repository): object_getClass declared instead of defined inline
(ARC forbids reading `isa`), the `Protocol **` results marked __unsafe_unretained (ARC wants an
ownership for pointers to object pointers), and `nil` a null pointer constant in C++ as on the
Mac; beside them an objc/blocks_runtime.h with the two block functions GNUstep's headers ask
for.

Exits 77 ("skipped: ...") where it cannot run: on a Mac (whose own build compiles this code),
or without clang, libc++, GNUstep's headers or GCC's Objective-C headers."""

import glob
import os
import platform
import re
import shutil
import subprocess
import sys

WARNINGS = ["-Wall", "-Wextra", "-Werror"]
GNUSTEP_DEFINES = ["-DGNUSTEP", "-DGNUSTEP_BASE_LIBRARY=1", "-DGNU_GUI_LIBRARY=1",
                   "-DGNU_RUNTIME=1"]
BLOCKS_RUNTIME = ("void *_Block_copy(const void *);\n"
                  "void _Block_release(const void *);\n")


def skip(reason):
    print(f"mac compile check: skipped: {reason}")
    sys.exit(77)


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def gcc_objc_headers():
    """The folder of GCC's objc/ headers (libobjc, which Debian's GNUstep is built on)."""
    found = []
    if shutil.which("gcc"):
        out = run(["gcc", "-print-file-name=include"]).stdout.strip()
        found.append(os.path.join(out, "objc"))
    found += sorted(glob.glob("/usr/lib/gcc/*/*/include/objc"), reverse=True)
    for d in found:
        if os.path.isfile(os.path.join(d, "runtime.h")) and os.path.isfile(os.path.join(d, "objc.h")):
            return d
    return None


# The patches of GCC's objc headers that ARC needs: (header, pattern, replacement, what it is,
# re flags).
OBJC_PATCHES = [
    ("runtime.h", r"static inline Class\s*\nobject_getClass \(id object\)\s*\n\{.*?\n\}\n",
     "objc_EXPORT Class object_getClass (id object);\n", "the inline object_getClass", re.S),
    ("runtime.h", r"Protocol \*\*", "Protocol * __unsafe_unretained *", "a Protocol ** result", 0),
    ("objc.h", r"^#define nil \(id\)0$",
     "#ifdef __cplusplus\n#define nil nullptr\n#else\n#define nil (id)0\n#endif",
     "the definition of nil", re.M),
]


def make_objc_copy(system_objc, work_dir):
    """WORK_DIR/objc-include/objc: GCC's headers with the patches ARC needs; its parent folder
    goes on the include path."""
    root = os.path.join(work_dir, "objc-include")
    target = os.path.join(root, "objc")
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(system_objc, target)
    for header, pattern, replacement, what, flags in OBJC_PATCHES:
        path = os.path.join(target, header)
        with open(path, encoding="utf-8") as f:
            text, n = re.subn(pattern, replacement, f.read(), flags=flags)
        if n == 0:
            raise SystemExit(f"mac compile check: GCC's objc headers changed: {what} was not found")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(target, "blocks_runtime.h"), "w", encoding="utf-8") as f:
        f.write(BLOCKS_RUNTIME)
    return root


def sources(source_dir, suffix):
    return sorted(glob.glob(os.path.join(source_dir, "src", "**", "*" + suffix), recursive=True))


def main():
    args = sys.argv[1:]
    clang = "clang++-14"
    if "--clang" in args:
        i = args.index("--clang")
        clang = args[i + 1]
        del args[i:i + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    source_dir, work_dir = (os.path.abspath(a) for a in args[:2])
    only = {os.path.normpath(os.path.join(source_dir, a)) for a in args[2:]}

    if platform.system() == "Darwin":
        skip("on a Mac the build itself compiles this code with Apple's SDK")
    if not shutil.which(clang):
        skip(f"{clang} is not installed (scripts/setup.sh --test)")
    if subprocess.run([clang, "-stdlib=libc++", "-x", "c++", "-fsyntax-only", "-"],
                      input="#include <string>\n", text=True, capture_output=True).returncode:
        skip("libc++ is not installed (libc++-14-dev, libc++abi-14-dev: scripts/setup.sh --test)")
    gnustep = None
    if shutil.which("gnustep-config"):
        gnustep = run(["gnustep-config", "--variable=GNUSTEP_SYSTEM_HEADERS"]).stdout.strip()
    if not gnustep or not os.path.isfile(os.path.join(gnustep, "AppKit", "AppKit.h")):
        skip("GNUstep's headers are not installed (gnustep-make, libgnustep-base-dev, "
             "libgnustep-gui-dev: scripts/setup.sh --test)")
    system_objc = gcc_objc_headers()
    if system_objc is None:
        skip("GCC's Objective-C headers (objc/runtime.h) are not installed (libobjc-12-dev, "
             "which clang-14 brings: scripts/setup.sh --test)")

    os.makedirs(work_dir, exist_ok=True)
    objc_root = make_objc_copy(system_objc, work_dir)
    mac = os.path.join(source_dir, "tests", "mac")
    src = os.path.join(source_dir, "src")
    common = [clang, "-std=c++20", "-stdlib=libc++", "-fsyntax-only", *WARNINGS, "-I", src]
    objcxx = [*common, "-x", "objective-c++", "-fobjc-runtime=gnustep-2.0", "-fobjc-arc",
              "-fblocks", "-fconstant-string-class=NSConstantString", *GNUSTEP_DEFINES,
              "-I", os.path.join(mac, "include"), "-isystem", objc_root, "-isystem", gnustep,
              "-include", os.path.join(mac, "appkit_gaps.h")]
    cxx = [*common, "-I", os.path.join(mac, "darwin")]

    checks = [(f, objcxx) for f in sources(source_dir, "-macos.mm")]
    checks += [(f, cxx) for f in sources(source_dir, "-macos.cpp")]
    if only:
        checks = [(f, cmd) for f, cmd in checks if os.path.normpath(f) in only]
    if not checks:
        print("mac compile check: no -macos.mm or -macos.cpp file found under src/")
        return 1
    failed = 0
    for path, cmd in checks:
        done = run([*cmd, path])
        name = os.path.relpath(path, source_dir)
        if done.returncode == 0 and not done.stdout.strip():
            print(f"compiled: {name}")
        else:
            failed += 1
            print(f"FAILED: {name}\n{done.stdout}")
    print(f"mac compile check: {len(checks) - failed} of {len(checks)} files compiled, "
          f"{failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
