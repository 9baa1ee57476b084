#!/usr/bin/env bash
# Installs the system packages the program needs; with --test also what the tests need, with
# --bench also what the benchmarks need. Skips what is present. Debian (apt-get) or macOS (brew).
set -euo pipefail
cd "$(dirname "$0")/.."

want_test=0
want_bench=0
for arg in "$@"; do
  case "$arg" in
    --test) want_test=1 ;;
    --bench) want_bench=1 ;;
    *) echo "usage: $0 [--test] [--bench]" >&2; exit 2 ;;
  esac
done

if [[ "$(uname)" == "Darwin" ]]; then
  # Apple's compiler comes with the command-line tools, the packages with Homebrew: without
  # either, say how to get it and stop before anything is tried.
  if ! xcode-select -p >/dev/null 2>&1 || ! xcrun --find clang++ >/dev/null 2>&1; then
    echo "setup: Apple's command-line tools (the compiler) are missing. Install them with:" >&2
    echo "  xcode-select --install" >&2
    echo "then run this again." >&2
    exit 1
  fi
  for b in /opt/homebrew/bin/brew /usr/local/bin/brew; do
    if ! command -v brew >/dev/null 2>&1 && [[ -x $b ]]; then
      echo "setup: Homebrew is installed at $b but is not on PATH. Run:" >&2
      echo "  eval \"\$($b shellenv)\"" >&2
      echo "(and add that line to ~/.zprofile, as Homebrew's installer says), then run this again." >&2
      exit 1
    fi
  done
  if ! command -v brew >/dev/null 2>&1; then
    echo "setup: Homebrew (brew), which installs the packages below, was not found. Install it" >&2
    echo "as https://brew.sh says, open a new terminal (so that brew is on PATH), then run this" >&2
    echo "again. Packages it will install: cmake ninja boost libsodium utf8proc pkg-config" >&2
    echo "python3 librsvg." >&2
    exit 1
  fi
  # librsvg's rsvg-convert draws the app's icon from its SVG at the install.
  pkgs=(cmake ninja boost libsodium utf8proc pkg-config python3 librsvg)
  ((want_test)) && pkgs+=(googletest node)
  ((want_bench)) && pkgs+=(wrk hyperfine nginx)
  for p in "${pkgs[@]}"; do
    brew list --formula "$p" >/dev/null 2>&1 || brew install "$p"
  done
else
  pkgs=(cmake ninja-build g++ pkg-config python3 libboost1.81-dev libboost-url1.81-dev
        libsodium-dev libutf8proc-dev libwebkit2gtk-4.1-dev xdg-utils)
  # The account tests' client under another account: curl, run through setpriv (util-linux).
  ((want_test)) && pkgs+=(curl util-linux)
  # The Mac's code is compiled against GNUstep (tests/mac/), its app bundle's icon made with
  # rsvg-convert and listed with icnsutils.
  ((want_test)) && pkgs+=(googletest libgtest-dev libgmock-dev libkainjow-mustache-dev chromium xvfb xdotool openbox
                         x11-utils wmctrl imagemagick xauth desktop-file-utils libgtk-3-bin clang-14
                         libclang-rt-14-dev git procps iproute2 webkit2gtk-driver librsvg2-common
                         dbus-daemon dbus-session-bus-common libc++-14-dev libc++abi-14-dev
                         at-spi2-core python3-pyatspi gnustep-make libgnustep-base-dev
                         libgnustep-gui-dev icnsutils librsvg2-bin)
  ((want_bench)) && pkgs+=(wrk hyperfine nginx time iproute2 xvfb openbox x11-utils linux-perf)
  missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((want_test)) && ! command -v node >/dev/null; then missing+=(nodejs npm); fi
  if ((${#missing[@]})); then
    sudo="" through=""
    if [[ $(id -u) -ne 0 ]]; then
      sudo="sudo"
      through=", through sudo, which may ask for your password"
    fi
    # One line per step; apt's and dpkg's own output (hundreds of lines) goes to a log that a
    # failure names and shows the end of.
    log=$(mktemp "${TMPDIR:-/tmp}/versefold-setup-apt.XXXXXX.log")
    apt_step() {
      echo "setup: $1"
      shift
      if ! "$@" >>"$log" 2>&1 </dev/null; then
        tail -n 20 "$log" >&2
        echo "setup: failed: $*; apt's full output is in $log" >&2
        exit 1
      fi
    }
    apt_step "updating the package lists (apt-get update$through)" $sudo apt-get update
    count="${#missing[@]} packages"
    ((${#missing[@]} == 1)) && count="1 package"
    apt_step "installing $count$through; this may take a few minutes: ${missing[*]}" \
      $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
    echo "setup: installed; apt's output is in $log"
  fi
fi

if ((want_test)) && [[ -f package-lock.json ]]; then
  # The browser tests' playwright-core is pinned to a release whose declared engine accepts
  # Debian 12's Node (18); say so plainly when the Node found is older than that.
  need=$(node -p 'require("./package-lock.json").packages["node_modules/playwright-core"].engines.node' \
         2>/dev/null | sed -n 's/^>= *\([0-9]*\).*/\1/p')
  have=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  if [[ -n "$need" ]] && ((have < need)); then
    echo "setup: the browser tests need Node.js $need or newer (playwright-core's engine); found $(node --version 2>/dev/null || echo none)" >&2
    exit 1
  fi
  # As the build decides it (tests/CMakeLists.txt): npm's record of what it installed is older
  # than the lock or package.json, or missing.
  installed=node_modules/.package-lock.json
  if [[ ! $installed -nt package-lock.json || ! $installed -nt package.json ]]; then
    npm ci --no-audit --no-fund
  fi
fi
