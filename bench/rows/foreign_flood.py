"""11. The owner's GET / while another account floods the port.
"""

import os
import select
import shutil
import subprocess
import time

from harness import (PORT, Program, Row, fmt, kv, med, port_open, record_pid, stop_proc, wait_port_free, write_files,
                     yes_no)


AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def owner_during_flood(ctx, requests=20, flood_threads=16, window=512):
    """The owner's GET "/" one after another on fresh connections while another account floods
    the port: (each request's ms, the flood's counts)."""
    t = ctx.tools
    flood = subprocess.Popen(AS_NOBODY + [t.exe("foreign_flood"), str(PORT), str(flood_threads), str(window)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    record_pid(flood)
    try:
        line = ""
        if select.select([flood.stdout], [], [], 60)[0]:
            line = flood.stdout.readline()
        if line.strip() != "ready":
            raise RuntimeError("the foreign flood did not start")
        lines = t.run([t.exe("http_probe"), "-r", str(requests), str(PORT), "/"],
                      timeout=600).strip().splitlines()
        out, _ = flood.communicate("stop\n", timeout=60)
    finally:
        stop_proc(flood)
    each = [kv(x) for x in lines[:-1]]
    return [e["ms"] for e in each if e.get("status") == 200], kv(out.strip()), len(each)


def m11_foreign_flood(ctx):
    """The owner's page while another account floods the port, against an inline refuser."""
    name_m = "11. owner's GET / during a foreign flood (16 × 512 connections held): median"
    name_w = "11. owner's GET / during a foreign flood (16 × 512 connections held): worst"
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        for n in (name_m, name_w):
            ctx.rows.append(Row(n, "n/a (needs root and setpriv to run the flood as another account)"))
        return
    t = ctx.tools
    prog = Program(ctx, "sleep_one_second.py", "flood")
    write_files(prog.output, 20, size=3000)
    ours_med, ours_max, ref_med, ref_max = [], [], [], []
    for r in range(ctx.rounds):
        with prog:
            quiet = t.probe("/")[1]
            page_bytes = int(quiet.get("bytes", 0))
            ms, counts, sent = owner_during_flood(ctx)
        if len(ms) != sent or counts.get("other", 1) != 0:
            ctx.detail(f"11. round {r + 1}: {len(ms)}/{sent} owner's answers 200; flood {counts}")
        ours_med.append(med(ms))
        ours_max.append(max(ms) if ms else None)
        wait_port_free(PORT)
        ref = subprocess.Popen([t.exe("flood_reference"), str(PORT), str(page_bytes)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        record_pid(ref)
        try:
            deadline = time.monotonic() + 10
            while not port_open(PORT) and time.monotonic() < deadline:
                time.sleep(0.02)
            rms, rcounts, rsent = owner_during_flood(ctx)
        finally:
            stop_proc(ref)
        ref_med.append(med(rms))
        ref_max.append(max(rms) if rms else None)
        ctx.detail(f"11. round {r + 1}: ours median {fmt(ours_med[-1])} ms, worst {fmt(ours_max[-1])} ms "
                   f"(flood {int(counts.get('connections', 0))} connections, "
                   f"{int(counts.get('refused', 0))} refused); reference median {fmt(ref_med[-1])} ms, "
                   f"worst {fmt(ref_max[-1])} ms (flood {int(rcounts.get('connections', 0))} connections)")
    # The median is mostly the page's own cost (the reference sends a fixed text); the worst is
    # what the flood does to the owner, the figure the goal is set on.
    for n, ours, ref, goal in ((name_m, med(ours_med), med(ref_med), None),
                               (name_w, med(ours_max), med(ref_max), 2.0)):
        ctx.rows.append(Row(n, f"{fmt(ours)} ms", f"inline refuser {fmt(ref)} ms",
                            f"{ours / ref:.2f}" if ours and ref else "—",
                            f"≤ {goal:g} × reference" if goal else "reported",
                            yes_no(bool(ours and ref and ours <= goal * ref)) if goal else ""))
