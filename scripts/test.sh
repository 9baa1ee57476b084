#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test: unit, end-to-end, browser and
# window tests; the unit and end-to-end tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer (a sanitizer's report fails the test);
# the shared code and its tests compiled with clang and libc++, as a Mac compiles them
# (scripts/check-libcxx-build.sh, on Linux); the Mac's own code (the Cocoa window module and every
# -macos.cpp) compiled against GNUstep and the project's declarations of Darwin's names, with
# the app bundle's layout (the ci preset's `mac` label, tests/mac/); the fuzz targets over their
# seed corpora. Every
# test that starts the program has a loopback of its own (tests/support/isolated.sh), so the ci
# tests run in the background while the sanitizer builds and tests, the libc++ build and the
# fuzz replay run in the foreground (their builds at a lower priority). The WebKit tests, which
# judge what the display shows and when, run last, on a machine that has nothing else to do.
# Every stage runs even when an earlier one failed; the output ends with a line per stage and,
# last, "N passed, N failed" summed over all of them, followed by every skip: its name, its
# reason and the stages it was skipped in. Exits non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
echo "test: building and running every test; this may take several minutes"
# The processors this run may use (nproc heeds taskset; macOS has only getconf).
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# "PASSED FAILED SKIPPED" of ctest JUnit files; a missing one counts a failure (no ctest ran).
counts_of() { python3 scripts/test_summary.py counts "$@"; }
# Skips outside ctest, for the last line: "skip:NAME=REASON" each.
other_skips=()

# Configures and builds a preset (with the targets given), then runs its ctest with the given
# arguments; its JUnit file is $logs/PRESET.xml.
build_and_test() {
  local preset=$1
  shift
  local targets=() ctest_args=()
  while (($#)) && [[ $1 != -- ]]; do targets+=(--target "$1"); shift; done
  [[ ${1:-} == -- ]] && shift
  ctest_args=("$@")
  cmake --preset "$preset" >/dev/null &&
    nice -n 10 cmake --build --preset "$preset" "${targets[@]}" &&
    ctest --preset "$preset" --output-on-failure --parallel "$jobs" \
      --output-junit "$PWD/$logs/$preset.xml" "${ctest_args[@]}"
}

status=0
started=$SECONDS
# The ci preset: built here, its tests in the background, their output kept for the end.
cmake --preset ci >/dev/null
if cmake --build --preset ci; then
  echo "== ci: every test but the WebKit ones, in the background (output: $logs/ci.log)"
  ctest --preset ci --output-on-failure --parallel "$jobs" --output-junit "$PWD/$logs/ci.xml" \
    -LE webkit >"$logs/ci.log" 2>&1 &
  ci_tests=$!
else
  status=1
  ci_tests=""
fi

for preset in asan tsan; do
  echo "== $preset: the unit and end-to-end tests"
  build_and_test "$preset" versefold_tests versefold_e2e versefold-web -- -L 'unit|e2e' || status=1
done

# clang and libc++, the Mac's compiler and standard library: compiled, the tests not linked.
echo "== libcxx: the shared code and its tests compiled with clang and libc++"
libcxx_passed=0 libcxx_failed=0 libcxx_status=0
nice -n 10 bash scripts/check-libcxx-build.sh >"$logs/libcxx.log" 2>&1 || libcxx_status=$?
case $libcxx_status in
  0) libcxx_passed=1 libcxx_summary="libcxx compiled" ;;
  77) libcxx_summary="libcxx $(grep -o 'skipped: .*' "$logs/libcxx.log" | head -n 1)"
      other_skips+=("skip:libcxx=$(grep -o 'skipped: .*' "$logs/libcxx.log" | head -n 1 | sed 's/^skipped: *//')") ;;
  *) libcxx_failed=1 libcxx_summary="libcxx FAILED (output: $logs/libcxx.log)"
     tail -n 40 "$logs/libcxx.log"
     status=1 ;;
esac
echo "$libcxx_summary"

# The fuzz targets (clang's libFuzzer) replay their seed corpora: `scripts/fuzz.sh` fuzzes.
fuzz_summary="fuzz skipped (Apple's clang has no libFuzzer)"
fuzz_passed=0 fuzz_failed=0
if [[ "$(uname)" != "Darwin" ]]; then
  echo "== fuzz: the seed corpora replayed"
  nice -n 10 bash scripts/fuzz.sh 0 2>&1 | tee "$logs/fuzz.log" || status=1
  fuzz_passed=$(grep -cE '^[a-z0-9_]+ +runs .* ok$' "$logs/fuzz.log" || true)
  fuzz_failed=$(grep -cE '^[a-z0-9_]+ +runs .*FAILED' "$logs/fuzz.log" || true)
  ((fuzz_passed + fuzz_failed > 0)) || fuzz_failed=1  # the build failed before any replay
  fuzz_summary="fuzz $fuzz_passed replays passed, $fuzz_failed failed"
else
  echo "fuzz targets: skipped: they need clang's libFuzzer runtime, which Apple's clang lacks"
  other_skips+=("skip:fuzz=the targets need clang's libFuzzer runtime, which Apple's clang lacks")
fi

if [[ -n $ci_tests ]]; then
  wait "$ci_tests" || status=1
  echo "== ci: every test but the WebKit ones"
  cat "$logs/ci.log"
  echo "== ci: the WebKit tests, alone on the machine"
  ctest --preset ci --output-on-failure --parallel "$jobs" \
    --output-junit "$PWD/$logs/ci-webkit.xml" -L webkit || status=1
fi

total_passed=$((fuzz_passed + libcxx_passed)) total_failed=$((fuzz_failed + libcxx_failed))
line=""
junits=()
for preset in ci asan tsan; do
  files=("$logs/$preset.xml")
  [[ $preset == ci && -f $logs/ci-webkit.xml ]] && files+=("$logs/ci-webkit.xml")
  for f in "${files[@]}"; do junits+=("$preset=$f"); done
  read -r passed failed skipped < <(counts_of "${files[@]}")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  line+="$preset $passed passed, $failed failed"
  ((skipped)) && line+=" ($skipped skipped)"
  line+="; "
done
((total_failed == 0)) || status=1
echo
echo "stages: ${line}${fuzz_summary}; ${libcxx_summary}; $((SECONDS - started)) s after the set-up"
# The last line: the sums, then every skip by name with its reason and its stages.
echo "$total_passed passed, $total_failed failed;" \
     "$(python3 scripts/test_summary.py skips "${junits[@]}" "${other_skips[@]}")"
exit "$status"
