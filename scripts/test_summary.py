#!/usr/bin/env python3
"""Reads the test command's ctest JUnit files for its summary.

  test_summary.py counts FILE...        "PASSED FAILED SKIPPED" summed over the files; a file
                                        that is missing counts one failure (its ctest never ran)
  test_summary.py skips STAGE=FILE...   one line naming every skip with its reason and the
                                        stages it was skipped in, or "nothing skipped"; an
                                        argument skip:NAME=REASON adds a skip of a stage that
                                        is no ctest run (NAME is its stage)
  test_summary.py failures STAGE=FILE...
                                        one line naming every failure with the stages it
                                        failed in, or "nothing failed"; a missing file is a
                                        failure named after its stage (its ctest never ran); an
                                        argument fail:NAME=WHERE adds a failure of a stage that
                                        is no ctest run, WHERE saying where its output is
  test_summary.py junit OUT SUITE NAME=RESULT...
                                        writes a JUnit file OUT, as ctest writes them, for a
                                        stage that is no ctest run: one case per NAME, RESULT
                                        "ok", "failed" or "skipped:REASON"

A failure is a ctest entry that failed (its JUnit status "fail"). A skip is a ctest entry that did not run (its exit code 77 or GoogleTest's "[  SKIPPED ]"), or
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


def failures_of(path):
    """The name of every entry that failed in one JUnit file, or None when it cannot be read."""
    found = cases(path)
    if found is None:
        return None
    return [case.get("name", "?") for case in found
            if case.get("status") == "fail" or case.find("failure") is not None
            or case.find("error") is not None]


def by_stage(pairs, prefix, outside, found):
    """Every key with the stages it was found in, in the order first seen: for an argument
    STAGE=FILE, the keys found(STAGE, FILE) gives; for PREFIX NAME=TEXT (a stage that is no
    ctest run), the (key, stage) that outside(NAME, TEXT) gives."""
    stages = {}
    for pair in pairs:
        if pair.startswith(prefix):
            name, _, text = pair[len(prefix):].partition("=")
            keys = [outside(name, text)]
        else:
            stage, _, path = pair.partition("=")
            keys = [(key, stage) for key in found(stage, path)]
        for key, stage in keys:
            where = stages.setdefault(key, [])
            if stage not in where:
                where.append(stage)
    return stages


def failures(pairs):
    def found(stage, path):
        names = failures_of(path)
        return names if names is not None else [
            f"{stage} (no test report: its build or ctest did not run)"]
    stages = by_stage(pairs, "fail:", lambda name, where: (name, where or name), found)
    if not stages:
        return "nothing failed"
    return f"{len(stages)} failed: " + "; ".join(
        f"{name} (in {', '.join(where)})" for name, where in stages.items())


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
    def outside(name, reason):
        return (name, reason or "no reason given"), name
    stages = by_stage(pairs, "skip:", outside, lambda stage, path: skips_of(path))
    if not stages:
        return "nothing skipped"
    return f"{len(stages)} skipped: " + "; ".join(
        f"{name} ({reason}; in {', '.join(where)})" for (name, reason), where in stages.items())


def junit(args):
    out, suite_name, *results = args
    suite = ET.Element("testsuite", name=suite_name)
    counted = {"tests": 0, "failures": 0, "skipped": 0}
    for result in results:
        name, _, how = result.partition("=")
        counted["tests"] += 1
        case = ET.SubElement(suite, "testcase", name=name, classname=suite_name)
        if how == "ok":
            case.set("status", "run")
        elif how.startswith("skipped:"):
            counted["skipped"] += 1
            case.set("status", "notrun")
            ET.SubElement(case, "skipped", message="skipped")
            ET.SubElement(case, "system-out").text = f"skipped: {how[len('skipped:'):]}\n"
        else:
            counted["failures"] += 1
            case.set("status", "fail")
            ET.SubElement(case, "failure", message=how or "failed")
    for key, value in counted.items():
        suite.set(key, str(value))
    suite.set("disabled", "0")
    ET.ElementTree(suite).write(out, encoding="UTF-8", xml_declaration=True)
    return f"{out}: {counted['tests']} cases"


if __name__ == "__main__":
    commands = {"counts": counts, "skips": skips, "failures": failures, "junit": junit}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    print(commands[sys.argv[1]](sys.argv[2:]))
