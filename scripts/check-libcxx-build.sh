#!/usr/bin/env bash
# Compiles the shared code and its tests with clang and libc++, the compiler and standard library
# a Mac builds them with, warnings as errors and clang's thread-safety analysis on (the libcxx
# preset, in build/libcxx; src/platform/mutex.hpp): every object file of the program, its rooms
# and the unit and end-to-end tests, and links the program. The
# tests are compiled but not linked: Debian's GoogleTest is built against libstdc++, whose
# std::string a libc++ program cannot link with. Darwin's own calls are the Mac's to check: the
# files built on Linux only are compiled here too, the -macos ones are not (see
# tests/linux_only_names.py for the names only Linux has). Says why and exits 77 where it cannot
# run: on a Mac (the ci preset there is this build already), or without clang++-14 or libc++.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() { echo "check-libcxx-build: skipped: $*"; exit 77; }
[[ "$(uname)" != Darwin ]] || skip "on a Mac the ci preset already builds with clang and libc++"
command -v clang++-14 >/dev/null || skip "clang++-14 is not installed (scripts/setup.sh --test)"
echo '#include <string>' | clang++-14 -stdlib=libc++ -x c++ -fsyntax-only - 2>/dev/null ||
  skip "libc++ is not installed (libc++-14-dev, libc++abi-14-dev: scripts/setup.sh --test)"

# The thread-safety analysis is on (the preset's -Wthread-safety): a member that a vf::mutex
# guards, read without it, is refused, and read with it held is not.
analysis=(clang++-14 -std=c++20 -stdlib=libc++ -Wthread-safety -Werror -fsyntax-only
          -Isrc tests/fixtures/unguarded_member.cpp)
"${analysis[@]}" -DVF_HELD ||
  { echo "check-libcxx-build: a guarded read with its mutex held is refused" >&2; exit 1; }
if "${analysis[@]}" 2>/dev/null; then
  echo "check-libcxx-build: the thread-safety analysis let a guarded read without its mutex pass" >&2
  exit 1
fi
echo "check-libcxx-build: the thread-safety analysis refuses a guarded read without its mutex"

cmake --preset libcxx >/dev/null
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
mapfile -t objects < <(ninja -C build/libcxx -t targets all | awk -F': ' '/\.o: /{print $1}')
((${#objects[@]} > 0)) || { echo "check-libcxx-build: no object files to build" >&2; exit 1; }
echo "check-libcxx-build: compiling ${#objects[@]} object files with clang++-14 and libc++"
ninja -C build/libcxx -j "$jobs" "${objects[@]}" versefold-web
echo "check-libcxx-build: the shared code and its tests compile with libc++; the program links"
