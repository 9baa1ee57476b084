#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for SECONDS (default 60), from a fresh
# scratch copy of its seed corpus in build/fuzz/corpus-work/<name>, so the tree stays clean.
# Prints one line per target (runs done, corpus size, result) and exits non-zero when any
# target crashed, leaked, timed out or drew a sanitizer report; its log and the input that
# did it are in build/fuzz/logs/ and build/fuzz/artifacts/<name>/.
# SECONDS 0 only replays the seed corpus once, which gives the same answer on every run.
#   scripts/fuzz.sh [SECONDS] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

# Every fuzz/<name>_fuzz.cpp, as fuzz/CMakeLists.txt builds them: a new target is replayed too.
all_targets=()
for source in fuzz/*_fuzz.cpp; do
  name=${source#fuzz/}
  all_targets+=("${name%_fuzz.cpp}")
done
seconds=60
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then targets=("${all_targets[@]}"); fi
for t in "${targets[@]}"; do
  if [[ ! -f fuzz/${t}_fuzz.cpp ]]; then
    echo "fuzz.sh: unknown target '$t' (known: ${all_targets[*]})" >&2
    exit 2
  fi
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/%/_fuzz}"

# Any sanitizer report ends the run at once, so libFuzzer keeps the input and fails.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

build=build/fuzz
mkdir -p "$build/logs"
failed=0
summary=()
for t in "${targets[@]}"; do
  work=$build/corpus-work/$t
  artifacts=$build/artifacts/$t
  log=$build/logs/$t.log
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  if [[ ! -d fuzz/corpus/$t ]] || [[ -z $(ls -A fuzz/corpus/"$t") ]]; then
    echo "fuzz.sh: fuzz/${t}_fuzz.cpp has no seed corpus in fuzz/corpus/$t" >&2
    failed=1
    summary+=("$(printf '%-20s FAILED (no seed corpus in fuzz/corpus/%s)' "$t" "$t")")
    continue
  fi
  cp fuzz/corpus/"$t"/* "$work"/
  if ((seconds == 0)); then
    echo "== $t: replaying the seed corpus"
    how=(-runs=0)
  else
    echo "== $t: ${seconds}s"
    how=(-max_total_time="$seconds")
  fi
  status=0
  "$build/fuzz/${t}_fuzz" "${how[@]}" -timeout=10 -detect_leaks=1 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  files=$(find "$work" -type f | wc -l)
  bytes=$(du -sb "$work" | cut -f1)
  if [[ $status -eq 0 ]] && ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|broken property' "$log"; then
    result=ok
  else
    failed=1
    result="FAILED (exit $status; log $log; input $(ls "$artifacts" | head -n 1))"
    grep -E 'ERROR:|runtime error:|broken property|SUMMARY' "$log" | head -n 5 >&2 || true
  fi
  summary+=("$(printf '%-20s runs %-10s corpus %5s files %8s bytes  %s' \
    "$t" "${runs:-?}" "$files" "$bytes" "$result")")
done

echo
printf '%s\n' "${summary[@]}"
exit "$failed"
