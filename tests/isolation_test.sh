#!/usr/bin/env bash
# With a program open on 127.0.0.1:5050 of the machine's own network, the tests never reach it:
#   1. an isolated end-to-end test runs and passes, and the open program's converter is not run;
#   2. where no namespace can be made (faked here: an `unshare` that fails), the end-to-end, the
#      browser and the window tests stop at once with the one line that names the port, and the
#      open program's converter is still not run;
#   3. what an isolated command starts ends with it: a process it left running is gone once the
#      launcher is killed, as ctest kills a test that ran out of time.
# "The machine's own network" is a network namespace of this test's own, so that a program the
# user really has open is not touched either. Exits 77 (skipped) where no namespace can be made.
#   isolation_test.sh --program PROGRAM --e2e E2E_BINARY [--node NODE] [--python PYTHON]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
isolated=$here/support/isolated.sh

if [[ "${1:-}" != --inside ]]; then
  "$isolated" --probe || { echo "skipped: no network namespace can be made here"; exit 77; }
  exec "$isolated" bash "$0" --inside "$@"
fi
shift
[[ "${VF_ISOLATION:-}" == namespace ]] || { echo "skipped: not in a namespace of its own"; exit 77; }

program="" e2e="" node="" python=python3
while (($#)); do
  case "$1" in
    --program) program=$2; shift 2 ;;
    --e2e) e2e=$2; shift 2 ;;
    --node) node=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    *) echo "isolation_test: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -x "$program" && -x "$e2e" ]] || { echo "isolation_test: --program and --e2e are needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vf-isolation.XXXXXX")
outside=""
cleanup() {
  local status=$?
  if [[ -n $outside ]]; then
    kill "$outside" 2>/dev/null || true
    wait "$outside" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
failures=0
fail() { echo "isolation_test: FAILED: $*" >&2; failures=$((failures + 1)); }

# ---- The open program: the user's, on the machine's 127.0.0.1:5050, with a stand-in converter
# that notes every run.
mkdir -p "$work/open/bin"
cp "$program" "$work/open/versefold-web"
cat >"$work/open/versefold_propresenter_mvp.py" <<PY
#!/usr/bin/env python3
import sys
with open("$work/open/converter-runs.txt", "a") as f:
    f.write(" ".join(sys.argv[1:]) + "\n")
PY
chmod +x "$work/open/versefold_propresenter_mvp.py"
printf '#!/bin/sh\nexit 0\n' >"$work/open/bin/xdg-open"
chmod +x "$work/open/bin/xdg-open"
(cd "$work/open" && exec env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/open/bin:$PATH" \
  ./versefold-web >"$work/open/program.log" 2>&1) &
outside=$!

open_page() {
  "$python" - "$1" <<'PY'
import sys, time, urllib.request
deadline = time.monotonic() + 60  # a loaded machine may take long to start it
while time.monotonic() < deadline:
    try:
        with urllib.request.urlopen("http://127.0.0.1:5050/", timeout=5) as r:
            print("own" if f'value="{sys.argv[1]}"' in r.read().decode() else "other")
            break
    except OSError:
        time.sleep(0.05)
else:
    print("none")
PY
}
[[ $(open_page "$work/open/output") == own ]] || { cat "$work/open/program.log" >&2; echo "isolation_test: the open program did not serve" >&2; exit 1; }
converter_not_run() {
  if [[ -e "$work/open/converter-runs.txt" ]]; then
    fail "$1: the open program's converter ran: $(head -c 300 "$work/open/converter-runs.txt")"
  fi
}

# ---- 1. One isolated end-to-end test, with a run of its own.
one_run=RunRoute.ConverterWritingNothingGivesTheExactLog
if ! "$isolated" "$e2e" --gtest_filter="$one_run" >"$work/isolated.log" 2>&1; then
  fail "the isolated test $one_run failed beside the open program:"
  tail -n 20 "$work/isolated.log" >&2
fi
grep -q "\[  PASSED  \] 1 test" "$work/isolated.log" || fail "the isolated test did not run"
converter_not_run "isolated"
[[ $(open_page "$work/open/output") == own ]] || fail "the open program no longer serves its page"

# ---- 2. No namespace to be had: each suite refuses at once.
line="port 5050 is in use (is versefold-web open?): close it and run the tests again"
mkdir -p "$work/fake"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/fake/unshare"
chmod +x "$work/fake/unshare"
refuses() {  # NAME COMMAND...: fails in time, with the line, in a few short lines
  local name=$1 log="$work/refused-$1.log" status=0 started=$SECONDS
  shift
  PATH="$work/fake:$PATH" timeout 60 "$isolated" "$@" >"$log" 2>&1 || status=$?
  if ((status == 0)); then fail "$name: passed without a namespace while the port was taken"; fi
  if ((status == 124)); then fail "$name: still waiting after 60 s"; fi
  grep -qF "$line" "$log" || { fail "$name: no line \"$line\""; tail -n 20 "$log" >&2; }
  grep -q "no network namespace can be made" "$log" || fail "$name: the launcher did not say it could not isolate"
  local longest
  longest=$(awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$log")
  ((longest <= 400)) || fail "$name: a line of $longest characters in its output"
  sed 's/^/    | /' "$log" | grep -F -m3 -e "$line" -e "no network namespace"
  echo "isolation_test: $name refused in $((SECONDS - started)) s: $(grep -m1 -oF "$line" "$log")"
  converter_not_run "$name"
}
refuses e2e "$e2e" --gtest_filter="$one_run"
if [[ -n $node ]]; then
  VF_PROGRAM=$program refuses browser "$node" --test "$here/browser/requests.test.mjs"
fi
refuses window "$python" "$here/window/window_test.py" no-display --build-dir "$(dirname "$program")"
[[ $(open_page "$work/open/output") == own ]] || fail "the open program no longer serves its page"

# ---- 3. Killed as ctest kills a test that ran out of time, the launcher takes along what its
# command started: a process that holds a pipe's writing end, which the reader sees closed once
# that process is gone. It would sleep on for 30 s if nothing ended it.
if unshare --pid --fork --kill-child --mount-proc true 2>/dev/null; then
  mkfifo "$work/held"
  "$isolated" bash -c "sleep 30 >'$work/held' & wait" &
  launcher=$!
  exec 3<"$work/held"  # returns once the sleep has opened the writing end
  kill -KILL "$launcher"
  wait "$launcher" 2>/dev/null || true
  if timeout 10 cat <&3 >/dev/null; then
    echo "isolation_test: what the killed launcher's command started ended with it"
  else
    fail "a process started by an isolated command ran on after the launcher was killed"
  fi
  exec 3<&-
else
  echo "isolation_test: skipped: what a killed launcher's command started ends with it: no pid namespace can be made here"
fi

if ((failures)); then exit 1; fi
echo "isolation_test: passed: the open program's converter never ran"
