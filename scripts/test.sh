#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test: unit, end-to-end, browser and
# window tests; then the unit and end-to-end tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer (a sanitizer's report fails the test);
# then the fuzz targets over their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
jobs=$(getconf _NPROCESSORS_ONLN)
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci --output-on-failure --parallel "$jobs"
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target versefold_tests versefold_e2e versefold-web
  ctest --preset "$preset" -L 'unit|e2e' --output-on-failure --parallel "$jobs"
done
# The fuzz targets (clang's libFuzzer) replay their seed corpora: `scripts/fuzz.sh` fuzzes.
if [[ "$(uname)" != "Darwin" ]]; then
  bash scripts/fuzz.sh 0
else
  echo "fuzz targets: skipped: they need clang's libFuzzer runtime, which Apple's clang lacks"
fi
