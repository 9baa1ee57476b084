"""bench/results.md written from a run's rows, notes and rounds, beside the previous file's rows.
"""

import datetime
import os
import platform
import subprocess

from harness import CORES, ROOT, wrk_threads


# ---------------------------------------------------------------- report

def previous_rows(path):
    """The table of the results file at `path` (name → (ours, reference, ratio)) and its date
    and source lines; empty when there is none."""
    rows, head = {}, []
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("- date:") or line.startswith("- program built from:"):
                    head.append(line[2:].strip())
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if line.startswith("| ") and len(cells) == 6 and cells[0] not in ("measurement", "---"):
                    rows[cells[0]] = (cells[1], cells[2], cells[3])
    except OSError:
        pass
    return rows, head


def comparison(ctx, before, head):
    lines = ["## Against the previous results", "",
             "The previous bench/results.md (" + "; ".join(head) + "), row by row where a row of the "
             "same name exists in both.", "",
             "| measurement | before: ours | before: ratio | now: ours | now: ratio |", "|---|---|---|---|---|"]
    n = 0
    for r in ctx.rows:
        if r.name in before:
            b = before[r.name]
            lines.append(f"| {r.name} | {b[0]} | {b[2]} | {r.ours} | {r.ratio} |")
            n += 1
    return lines + [""] if n else []


def machine():
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return cpu


def version(args):
    try:
        r = subprocess.run(args, capture_output=True, text=True, timeout=10)
        return (r.stdout + r.stderr).strip().splitlines()[0]
    except (OSError, subprocess.SubprocessError, IndexError):
        return "?"


def source_state():
    """The commit the program was built from, and whether its sources had changes beyond it."""
    try:
        head = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"], capture_output=True,
                              text=True, timeout=10).stdout.strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--", "src", "cmake",
                                "CMakeLists.txt"], capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "?"
    return head + (" (with uncommitted changes to its sources)" if dirty else "")


def table(rows):
    head = ["measurement", "ours", "reference", "ratio", "goal", "met"]
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    for r in rows:
        lines.append("| " + " | ".join([r.name, r.ours, r.ref, r.ratio, r.goal, r.met]) + " |")
    return "\n".join(lines)


def write_report(ctx, path, elapsed):
    now = datetime.datetime.now().astimezone()
    text = [
        "# Benchmark results",
        "",
        f"- date: {now.strftime('%Y-%m-%d %H:%M %Z')}",
        f"- cores (nproc): {len(os.sched_getaffinity(0))}",
        f"- cpu: {machine()}",
        f"- system: {platform.system()} {platform.release()}",
        f"- references: {version([ctx.tools.nginx, '-v'])}; {version([ctx.tools.wrk, '-v'])}",
        f"- interpreter for both sides: {ctx.tools.interpreter}",
        f"- program built from: {ctx.source}",
        f"- rounds: {ctx.rounds} (medians), wrk runs of {ctx.duration} s; whole run {elapsed:.0f} s",
        f"- load generator: wrk at {', '.join(map(str, wrk_threads(32)))} threads for 32 connections "
        f"(capped at the {CORES} cores), 1 thread for one connection; each side's best is given with "
        f"its threads",
        "- the machine's load from others before each measurement (all cores, sampled for 0.5 s; "
        "during the wrk runs of 1. see its notes and rounds):",
        *[f"  - {x}" for x in ctx.loads],
        "",
        "Ratios are ours ÷ reference. Figures are reported only; none is asserted.",
        "",
        table(ctx.rows),
        "",
    ]
    if ctx.notes:
        text += ["## Notes", ""] + [f"- {n}" for n in ctx.notes] + [""]
    text += comparison(ctx, *previous_rows(path))
    text += ["## Rounds", ""] + [f"- {d}" for d in ctx.details] + [""]
    with open(path, "w") as f:
        f.write("\n".join(text))
    return "\n".join(text)
