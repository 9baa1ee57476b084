#!/usr/bin/env python3
"""Runs the benchmark measurements of versefold-web against their references.

Called by bench/run.sh once the program (build/release) and the reference programs
(build/bench) are built. Writes bench/results.md and prints its table. It reports figures and
never fails on one; a measurement that cannot be taken says why in its row.

Each row (or group of rows) is a module of bench/rows with one measurement function taking the
run's context; harness.py holds what they share and report.py writes the file. A new row is a
new module there and one entry in MEASUREMENTS, whose order gives the rows their numbers.
"""

import argparse
import os
import shutil
import sys
import time

from harness import BENCH, ROOT, Context, Row, log, stop_all, wait_quiet
from report import source_state, table, write_report
from rows import (concurrency, download, foreign_flood, large_output, listing, open_route, page,
                  run_overhead, startup, text_scan, window)

MEASUREMENTS = [page.m1_page, run_overhead.m2_run_overhead, large_output.m3_large_output, listing.m4_listing,
                download.m5_download, startup.m6_startup, concurrency.m7_concurrency, window.m8_window,
                open_route.m9_open, text_scan.m10_text_scan, foreign_flood.m11_foreign_flood]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "release", "versefold-web"))
    ap.add_argument("--tools", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--results", default=os.path.join(BENCH, "results.md"))
    ap.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "3")))
    ap.add_argument("--duration", type=int, default=int(os.environ.get("BENCH_DURATION", "3")))
    ap.add_argument("--only", default="", help="comma-separated measurement numbers, e.g. 1,5")
    args = ap.parse_args()

    ctx = Context(args)
    # Read now, just after bench/run.sh built the program, not once the rows have run.
    ctx.source = source_state()
    for need, what in ((ctx.tools.wrk, "wrk"), (ctx.tools.nginx, "nginx")):
        if not need:
            log(f"bench: {what} is missing; run scripts/setup.sh --bench")
            return 1
    only = {int(x) for x in args.only.split(",") if x.strip()}
    t_start = time.monotonic()
    try:
        for i, m in enumerate(MEASUREMENTS, start=1):
            if only and i not in only:
                continue
            log(f"[{i}/{len(MEASUREMENTS)}] {m.__doc__}")
            wait_quiet(ctx, f"{i}. {m.__name__[3:].replace('_', ' ')}")
            t0 = time.monotonic()
            before = len(ctx.rows)
            try:
                m(ctx)
            except Exception as e:  # one failing measurement never stops the others
                ctx.rows.append(Row(f"{i}. {m.__name__[3:].replace('_', ' ')}", f"n/a ({e})"[:200]))
                log(f"  failed: {e}")
            finally:
                stop_all()
            for r in ctx.rows[before:]:
                log(f"  {r.name}: {r.ours} | {r.ref} | {r.ratio}")
            log(f"  ({time.monotonic() - t0:.0f} s)")
    finally:
        stop_all()
        shutil.rmtree(ctx.work, ignore_errors=True)
    report = write_report(ctx, args.results, time.monotonic() - t_start)
    print()
    print(table(ctx.rows))
    print(f"\n(written to {os.path.relpath(args.results, os.getcwd())})")
    del report
    return 0


if __name__ == "__main__":
    sys.exit(main())
