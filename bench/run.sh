#!/usr/bin/env bash
# Builds the release program (with its window module) and the benchmark's reference programs,
# runs the measurements against their references and writes bench/results.md (and prints its
# table). Options go to bench/bench.py (--only 1,5 runs some; BENCH_ROUNDS and BENCH_DURATION
# set the rounds and the seconds of each wrk run). The window figures need Xvfb, openbox and
# xprop, the profile of the large output perf; without them those rows say what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --bench
# text_scan (bench/) links the program's library, so it is built in the program's own build.
cmake --preset release -DVERSEFOLD_BENCH=ON >/dev/null
cmake --build --preset release --target versefold-web text_scan
cmake -S bench -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench

# The benchmark works in a folder of its own (the program's copies, its output folders, nginx's
# files). The servers it starts are listed in it while they run; whatever is still listed when
# this script ends (the benchmark itself was killed) is stopped, and the folder is removed.
work=$(mktemp -d -t versefold-bench.XXXXXX)
stop_servers() {
  if [[ -f "$work/pids" ]]; then
    while read -r pid; do
      [[ -n "$pid" ]] || continue
      if grep -qaE 'versefold-web|nginx|Xvfb|openbox' "/proc/$pid/cmdline" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
    done <"$work/pids"
  fi
  rm -rf "$work"
}
trap stop_servers EXIT
export VERSEFOLD_BENCH_PIDS=$work/pids TMPDIR=$work

# Where a private network namespace can be made, the benchmark runs in one (with its own
# loopback), so that a copy of the program already serving on port 5050, or a test, neither
# waits for it nor is disturbed by it. VERSEFOLD_BENCH_NETNS=0 turns this off.
runner=()
if [[ "${VERSEFOLD_BENCH_NETNS:-1}" != 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then ns=(unshare -n); else ns=(unshare -rn); fi
  if "${ns[@]}" ip link set lo up 2>/dev/null; then
    runner=("${ns[@]}" sh -c 'ip link set lo up && exec "$@"' sh)
  fi
fi
"${runner[@]}" python3 bench/bench.py "$@"
# The run's page with a large log in Chromium and WebKitGTK, a section of results.md of its own.
"${runner[@]}" node bench/log_page.mjs build/release/versefold-web --results bench/results.md
# Enter in the song field to the converter's start, against a plain form submission, in both
# engines: a section of its own too.
VF_PROGRAM=$PWD/build/release/versefold-web "${runner[@]}" node bench/submit_start.mjs --results bench/results.md
