#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test: unit, end-to-end, browser and
# window tests; then the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci --output-on-failure --parallel "$(nproc)"
cmake --preset asan >/dev/null
cmake --build --preset asan --target versefold_tests
ctest --preset asan -L unit --output-on-failure --parallel "$(nproc)"
