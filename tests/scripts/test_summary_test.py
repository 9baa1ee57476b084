#!/usr/bin/env python3
"""scripts/test_summary.py names every failure of the test command with its stages, a stage
whose tests never ran among them, and every skip of the test command with its reason: entries that
did not run (exit code 77, GoogleTest's skip) and subtests node's runner skipped inside a file
that passed, and stages that are no ctest run; the same skip in several stages is named once,
with its stages."""

import os
import subprocess
import sys
import tempfile

from outcome import outcome

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUMMARY = os.path.join(ROOT, "scripts", "test_summary.py")

CI = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="ci" tests="4" failures="1" disabled="0" skipped="2">
  <testcase name="program-build-without-test-packages" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>check-program-build: skipped: this is a chroot
</system-out>
  </testcase>
  <testcase name="OtherAccounts.AClientOfAnotherAccountGets403AndNothingRuns" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] OtherAccounts.AClientOfAnotherAccountGets403AndNothingRuns
tests/e2e/other_account_test.cpp:94: Skipped
running a client as another account needs root

[  SKIPPED ] OtherAccounts.AClientOfAnotherAccountGets403AndNothingRuns (0 ms)
</system-out>
  </testcase>
  <testcase name="browser.layout" status="run">
    <system-out>ok 1 - the page fits
    ok 2 - the files card # SKIP the card lists nothing yet
</system-out>
  </testcase>
  <testcase name="browser.busy" status="fail"><failure message="Failed"/></testcase>
</testsuite>
"""
ASAN = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="asan" tests="1" failures="0" disabled="0" skipped="1">
  <testcase name="OtherAccounts.AClientOfAnotherAccountGets403AndNothingRuns" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>tests/e2e/other_account_test.cpp:94: Skipped
running a client as another account needs root
</system-out>
  </testcase>
</testsuite>
"""


def run(*args):
    return subprocess.run([sys.executable, SUMMARY, *args], capture_output=True, text=True,
                          timeout=60).stdout.strip()


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        ci, asan = os.path.join(tmp, "ci.xml"), os.path.join(tmp, "asan.xml")
        for path, text in ((ci, CI), (asan, ASAN)):
            with open(path, "w") as f:
                f.write(text)
        expected = ("4 skipped: program-build-without-test-packages (this is a chroot; in ci); "
                    "OtherAccounts.AClientOfAnotherAccountGets403AndNothingRuns (running a client "
                    "as another account needs root; in ci, asan); "
                    "browser.layout › the files card (the card lists nothing yet; in ci)")
        got = run("skips", f"ci={ci}", f"asan={asan}", "skip:libcxx=clang-14 is missing")
        expected += "; libcxx (clang-14 is missing; in libcxx)"
        if got != expected:
            failures.append(f"the skips line\n  is {got!r}\n  not {expected!r}")
        got = run("counts", ci, asan, os.path.join(tmp, "never-written.xml"))
        if got != "1 2 3":
            failures.append(f"the counts are {got!r}, not '1 2 3' (a missing file is a failure)")
        got = run("skips", f"asan={os.path.join(tmp, 'never-written.xml')}")
        if got != "nothing skipped":
            failures.append(f"with nothing skipped the line is {got!r}")
        got = run("failures", f"ci={ci}", f"asan={asan}", f"tsan={ci}",
                  f"ci-webkit={os.path.join(tmp, 'never-written.xml')}",
                  "fail:fuzz=build/test-logs/fuzz.log")
        expected = ("3 failed: browser.busy (in ci, tsan); ci-webkit (no test report: its build "
                    "or ctest did not run) (in ci-webkit); fuzz (in build/test-logs/fuzz.log)")
        if got != expected:
            failures.append(f"the failures line\n  is {got!r}\n  not {expected!r}")
        fuzz = os.path.join(tmp, "fuzz.xml")
        run("junit", fuzz, "fuzz", "http_request=ok", "multipart=failed",
            "ranges=skipped:no seed corpus")
        got = (run("counts", fuzz), run("failures", f"fuzz={fuzz}"), run("skips", f"fuzz={fuzz}"))
        expected = ("1 1 1", "1 failed: multipart (in fuzz)",
                    "1 skipped: ranges (no seed corpus; in fuzz)")
        if got != expected:
            failures.append(f"a stage's own JUnit file reads\n  as {got!r}\n  not {expected!r}")
        got = run("failures", f"asan={asan}")
        if got != "nothing failed":
            failures.append(f"with nothing failed the line is {got!r}")
    return outcome("test-summary", failures)


if __name__ == "__main__":
    sys.exit(main())
