#!/usr/bin/env python3
"""Reads the test command's ctest JUnit files for its summary.

  test_summary.py counts FILE...        "PASSED FAILED SKIPPED" summed over the files; a file
                                        that is missing counts one failure (its ctest never ran)
  test_summary.py skips STAGE=FILE...   one line naming every skip with its reason and the
                                        stages it was skipped in, or "nothing skipped"; an
                                        argument skip:NAME=REASON adds a skip of a stage that
                                        is no ctest run (NAME is its stage)

A skip is a ctest entry that did not run (its exit code 77 or GoogleTest's "[  SKIPPED ]"), or
a subtest that node's test runner skipped inside an entry that passed ("# SKIP" in its output).
"""
import re
import sys
import xml.etree.ElementTree as ET

TAP_SKIP = re.compile(r"^\s*ok \d+ - (.*?)\s+# SKIP\b\s*(.*)$")


def cases(path):
    try:
        return ET.parse(path).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        return None


def reason_of(output):
    """Why an entry that did not run was skipped, from what it printed."""
    lines = [line.strip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        # GoogleTest: "file:line: Skipped", then the message on the lines after it.
        if line.endswith(": Skipped"):
            message = []
            for more in lines[i + 1:]:
                if not more or more.startswith("["):
                    break
                message.append(more)
            return " ".join(message) or "no reason given"
    for line in reversed(lines):
        at = line.find("skipped:")
        if at >= 0:
            return line[at + len("skipped:"):].strip() or "no reason given"
    said = [line for line in lines if line]
    return said[-1] if said else "no reason given"


def skips_of(path):
    """(name, reason) of every skip in one JUnit file."""
    found = []
    for case in cases(path) or []:
        name = case.get("name", "?")
        output = case.findtext("system-out") or ""
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            found.append((name, reason_of(output)))
            continue
        for line in output.splitlines():
            m = TAP_SKIP.match(line)
            if m:
                found.append((f"{name} › {m.group(1)}", m.group(2).strip() or "no reason given"))
    return found


def counts(paths):
    passed = failed = skipped = 0
    for path in paths:
        try:
            suite = ET.parse(path).getroot()
        except (OSError, ET.ParseError):
            failed += 1
            continue
        n = lambda key: int(suite.get(key, "0"))
        s = n("skipped") + n("disabled")
        passed += n("tests") - n("failures") - s
        failed += n("failures")
        skipped += s
    return f"{passed} {failed} {skipped}"


def skips(pairs):
    stages = {}  # (name, reason) -> stages, in the order first seen
    for pair in pairs:
        if pair.startswith("skip:"):
            name, _, reason = pair[len("skip:"):].partition("=")
            stages.setdefault((name, reason or "no reason given"), []).append(name)
            continue
        stage, _, path = pair.partition("=")
        for key in skips_of(path):
            stages.setdefault(key, [])
            if stage not in stages[key]:
                stages[key].append(stage)
    if not stages:
        return "nothing skipped"
    return f"{len(stages)} skipped: " + "; ".join(
        f"{name} ({reason}; in {', '.join(where)})" for (name, reason), where in stages.items())


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in ("counts", "skips"):
        sys.exit(__doc__)
    print(counts(sys.argv[2:]) if sys.argv[1] == "counts" else skips(sys.argv[2:]))
