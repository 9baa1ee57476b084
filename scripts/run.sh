#!/usr/bin/env bash
# Sets up, builds the release program and starts it. The program itself writes nothing to its
# streams, so this says first where its page is: with neither a window nor a browser (over ssh,
# on a server) the address is all the user has to go on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
# The program; its window module is built with it.
[[ -x build/release/versefold-web ]] ||
  echo "run: building the program (the first build may take a few minutes)"
cmake --build --preset release --target versefold-web
echo "Versefold → ProPresenter Web: http://127.0.0.1:5050 (in its window, or in the browser" \
     "where no window can be shown; Ctrl+C ends it)"
exec build/release/versefold-web
