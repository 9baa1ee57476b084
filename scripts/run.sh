#!/usr/bin/env bash
# Sets up, builds the release program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
# The program; its window module is built with it.
cmake --build --preset release --target versefold-web
exec build/release/versefold-web
