"""The ending every script test shares: its failures on standard error, or one line that it
passed; the exit status for ctest."""

import sys


def outcome(name, failures):
    for f in failures:
        print("FAILED:", f, file=sys.stderr)
    if not failures:
        print(f"{name}: passed")
    return 1 if failures else 0
