#!/usr/bin/env bash
# Proves that the program builds and starts from a fresh clone on a machine without the tests'
# packages: clones this repository's HEAD, hides GoogleTest, GoogleMock and kainjow's mustache
# behind empty folders in a mount namespace of its own (the machine itself is not touched), and
# there configures the release preset, builds the program as scripts/run.sh does and starts it
# in a network namespace of its own until the page answers. Needs root (Linux namespaces); says
# why and exits 77 (skipped, to ctest) where it cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() { echo "check-program-build: skipped: $*"; exit 77; }
[[ "$(uname)" == Linux ]] || skip "mount and network namespaces are Linux's"
[[ $(id -u) -eq 0 ]] || skip "hiding packages in a mount namespace needs root"
command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"

if [[ "${1:-}" != --inside ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/program-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  git clone -q --no-hardlinks "$(git rev-parse --show-toplevel)" "$work/clone"
  cp "$0" "$work/check.sh"
  unshare --mount --net --propagation private bash "$work/check.sh" --inside "$work"
  exit
fi

# ---- Inside the namespaces: the tests' packages are hidden, loopback is ours alone.
work=$2
clone=$work/clone
hidden=(/usr/include/gtest /usr/include/gmock /usr/include/kainjow /usr/src/googletest /usr/src/gtest)
for lib in /usr/lib/*/cmake/GTest /usr/lib/cmake/GTest; do [[ -d $lib ]] && hidden+=("$lib"); done
mkdir -p "$work/empty"
for dir in "${hidden[@]}"; do
  [[ -d $dir ]] && mount --bind "$work/empty" "$dir"
done
for header in /usr/include/gtest/gtest.h /usr/include/kainjow/mustache.hpp; do
  [[ ! -e $header ]] || { echo "check-program-build: $header is still visible" >&2; exit 1; }
done
ip link set lo up

# A desktop opener that does nothing, so that the program's browser case opens no real browser.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

cd "$clone"
echo "check-program-build: configuring and building the release preset without the tests' packages"
cmake --preset release >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build --preset release --target versefold-web >"$work/build.log" 2>&1 \
  || { tail -n 40 "$work/build.log" >&2; exit 1; }

env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" build/release/versefold-web \
  >"$work/program.log" 2>&1 &
program=$!
status=$(python3 - <<'EOF'
import time, urllib.request
for _ in range(200):
    try:
        with urllib.request.urlopen("http://127.0.0.1:5050/", timeout=2) as answer:
            body = answer.read().decode()
            print(answer.status if "Versefold" in body else "no page")
            break
    except OSError:
        time.sleep(0.05)
else:
    print("no answer")
EOF
)
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
if [[ "$status" != 200 ]]; then
  echo "check-program-build: the program built without the tests' packages did not serve the page ($status)" >&2
  cat "$work/program.log" >&2
  exit 1
fi
echo "check-program-build: built and served the page with GoogleTest, GoogleMock and kainjow hidden"
