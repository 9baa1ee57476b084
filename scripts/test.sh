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
# last, "N passed, N failed" summed over all of them, followed by every failure, named with the
# stages it failed in, and every skip: its name, its reason and the stages it was skipped in.
# Every stage leaves its output (PRESET.log) and its JUnit file (PRESET.xml) in build/test-logs/.
# Exits non-zero when anything failed.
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
# Writes the JUnit file of a stage that is no ctest run: junit_of STAGE NAME=ok|failed|skipped:WHY...
junit_of() { python3 scripts/test_summary.py junit "$PWD/$logs/$1.xml" "$@" >/dev/null; }

# Configures and builds a preset (with the targets given), then runs its ctest with the given
# arguments; its JUnit file is $logs/PRESET.xml, its output also in $logs/PRESET.log.
build_and_test() {
  local preset=$1
  build_and_test_of "$@" 2>&1 | tee "$logs/$preset.log"
}
build_and_test_of() {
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
libcxx_status=0
nice -n 10 bash scripts/check-libcxx-build.sh >"$logs/libcxx.log" 2>&1 || libcxx_status=$?
case $libcxx_status in
  0) libcxx_summary="libcxx compiled"
     junit_of libcxx libcxx=ok ;;
  77) libcxx_summary="libcxx $(grep -o 'skipped: .*' "$logs/libcxx.log" | head -n 1)"
      junit_of libcxx "libcxx=skipped:$(grep -o 'skipped: .*' "$logs/libcxx.log" | head -n 1 | sed 's/^skipped: *//')" ;;
  *) libcxx_summary="libcxx FAILED (output: $logs/libcxx.log)"
     junit_of libcxx libcxx=failed
     tail -n 40 "$logs/libcxx.log"
     status=1 ;;
esac
echo "$libcxx_summary"

# The fuzz targets (clang's libFuzzer) replay their seed corpora: `scripts/fuzz.sh` fuzzes.
fuzz_summary="fuzz skipped (Apple's clang has no libFuzzer)"
if [[ "$(uname)" != "Darwin" ]]; then
  echo "== fuzz: the seed corpora replayed"
  nice -n 10 bash scripts/fuzz.sh 0 2>&1 | tee "$logs/fuzz.log" || status=1
  # fuzz.sh's summary: a line per target, "NAME runs … ok" or "NAME … FAILED (…)".
  mapfile -t replays < <(sed -nE 's/^([a-z0-9_]+) +(runs .* ok|.*FAILED.*)$/\1 \2/p' "$logs/fuzz.log" |
                         awk '{ print $1 "=" ($NF == "ok" ? "ok" : "failed") }')
  ((${#replays[@]} > 0)) || replays=("fuzz-build=failed")  # the build failed before any replay
  junit_of fuzz "${replays[@]}"
  read -r fuzz_passed fuzz_failed _ < <(counts_of "$logs/fuzz.xml")
  fuzz_summary="fuzz $fuzz_passed replays passed, $fuzz_failed failed"
else
  echo "fuzz targets: skipped: they need clang's libFuzzer runtime, which Apple's clang lacks"
  junit_of fuzz "fuzz=skipped:the targets need clang's libFuzzer runtime, which Apple's clang lacks"
fi

if [[ -n $ci_tests ]]; then
  wait "$ci_tests" || status=1
  echo "== ci: every test but the WebKit ones"
  cat "$logs/ci.log"
  echo "== ci: the WebKit tests, alone on the machine"
  ctest --preset ci --output-on-failure --parallel "$jobs" \
    --output-junit "$PWD/$logs/ci-webkit.xml" -L webkit 2>&1 | tee "$logs/ci-webkit.log" || status=1
fi

total_passed=0 total_failed=0
line=""
junits=()
for preset in ci asan tsan fuzz libcxx; do
  files=("$logs/$preset.xml")
  [[ $preset == ci && -f $logs/ci-webkit.xml ]] && files+=("$logs/ci-webkit.xml")
  for f in "${files[@]}"; do junits+=("$preset=$f"); done
  read -r passed failed skipped < <(counts_of "${files[@]}")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  case $preset in
    fuzz) line+="$fuzz_summary; " ;;
    libcxx) line+="$libcxx_summary; " ;;
    *) line+="$preset $passed passed, $failed failed"
       ((skipped)) && line+=" ($skipped skipped)"
       line+="; " ;;
  esac
done
((total_failed == 0)) || status=1
echo
echo "stages: ${line}$((SECONDS - started)) s after the set-up"
# The last line: the sums, then every failure by name with its stages, then every skip by name
# with its reason and its stages.
echo "$total_passed passed, $total_failed failed;" \
     "$(python3 scripts/test_summary.py failures "${junits[@]}");" \
     "$(python3 scripts/test_summary.py skips "${junits[@]}")"
exit "$status"
