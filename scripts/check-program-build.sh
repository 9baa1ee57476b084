#!/usr/bin/env bash
# Proves that the program builds and starts from a fresh clone on a machine without the tests'
# packages: clones this repository's HEAD, hides GoogleTest, GoogleMock and kainjow's mustache
# behind empty folders in a mount namespace of its own (the machine itself is not touched), and
# there runs the start command, scripts/run.sh, in a network namespace of its own until the page
# answers. Its output must be quiet and useful: no compiler warning or `#pragma message` from the
# build, and the page's address printed before the program starts. Needs root (Linux
# namespaces); says why and exits 77 (skipped, to ctest) where it cannot run: not root, or a
# system that refuses the namespaces (a chroot, a container).
set -euo pipefail
cd "$(dirname "$0")/.."

skip() { echo "check-program-build: skipped: $*"; exit 77; }
[[ "$(uname)" == Linux ]] || skip "mount and network namespaces are Linux's"
[[ $(id -u) -eq 0 ]] || skip "hiding packages in a mount namespace needs root"
command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"

if [[ "${1:-}" != --inside ]]; then
  # What the check needs of the kernel, tried first: mount and network namespaces of its own, a
  # bind mount there and its loopback up. A chroot, a container or a security policy may refuse
  # any of them; the check then says what was refused, and why, and is skipped.
  probe=$(mktemp -d "${TMPDIR:-/tmp}/program-build-probe.XXXXXX")
  mkdir "$probe/a" "$probe/b"
  if ! refused=$(unshare --mount --net --propagation private \
                   sh -c 'mount --bind "$1/a" "$1/b" && ip link set lo up' sh "$probe" 2>&1); then
    rm -rf "$probe"
    where="here"
    ischroot 2>/dev/null && where="in this chroot"
    skip "it cannot make its own mount and network namespaces $where" \
         "(unshare --mount --net, a bind mount, the loopback up): ${refused:-refused}"
  fi
  rm -rf "$probe"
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
echo "check-program-build: running scripts/run.sh without the tests' packages"
log=$work/run.log
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" bash scripts/run.sh </dev/null >"$log" 2>&1 &
program=$!
address=http://127.0.0.1:5050
# The build comes first; the address is printed once it is done, just before the program starts.
for ((i = 0; i < 1800; i++)); do
  grep -qF "$address" "$log" && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.5
done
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
failed=0
if [[ "$status" != 200 ]]; then
  echo "check-program-build: the program built without the tests' packages did not serve the page ($status)" >&2
  failed=1
fi
if ! grep -qF "$address" "$log"; then
  echo "check-program-build: scripts/run.sh did not print the page's address ($address)" >&2
  failed=1
fi
if grep -qE '#pragma message|warning:' "$log"; then
  echo "check-program-build: the build printed warnings or messages:" >&2
  grep -E -B2 -A2 '#pragma message|warning:' "$log" | head -n 40 >&2
  failed=1
fi
if ((failed)); then
  echo "---- scripts/run.sh's output (last 60 lines) ----" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
echo "check-program-build: scripts/run.sh built quietly, printed $address and served the page with GoogleTest, GoogleMock and kainjow hidden"
