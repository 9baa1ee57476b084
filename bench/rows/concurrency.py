"""7. Many runs at once, and many kept connections held while the page is served.
"""

import os
import select
import subprocess

from harness import (BASE_URL, PORT, Program, RUN_BODY, RouteMissing, Row, SCRIPT_NAME, check_run_route, fmt, kv, med,
                     stop_proc, write_files, wrk, yes_no)


def m7_concurrency(ctx):
    """64 one-second runs at once; 500 held keep-alive connections while "/" is served."""
    t = ctx.tools
    name_a = "7. 64 POST /run of a 1 s converter at once: slowest answer"
    threads = ctx.best_threads or 2
    name_b = "7. 500 held keep-alive connections, wrk 32 conns on /: errors, req/s"
    prog = Program(ctx, "sleep_one_second.py", "concurrent")
    write_files(prog.output, 20, size=3000)
    slowest, oks = [], []
    held_rps, held_errors, held_rss, free_rps = [], [], [], []
    with prog:
        try:
            check_run_route(t)
        except RouteMissing as e:
            ctx.detail(f"7. {e}")
            ctx.rows.append(Row(name_a, "n/a (route missing)", "", "", "all within 1.5 s", ""))
        else:
            script = os.path.join(prog.dir, SCRIPT_NAME)
            refs = []
            for r in range(ctx.rounds):
                each, s = t.probe("/run", method="POST", body=RUN_BODY, parallel=64, timeout=120)
                slowest.append(s["max_ms"])
                oks.append(int(s["ok"]))
                # The same 64 started at once straight from a C++ loop: what the machine allows.
                v = kv(t.run([t.exe("spawn_reference"), "--parallel", "64", "1", "python3", script,
                              "Bench"], env=prog.env(), timeout=120))
                refs.append(v["slowest_child_ms"])
                ctx.detail(f"7. round {r + 1}: 64 runs, {int(s['ok'])} answered 200, slowest "
                           f"{s['max_ms']:.0f} ms, median {s['median_ms']:.0f} ms; 64 direct spawns at once: "
                           f"slowest reaped after {refs[-1]:.0f} ms")
            sl, rf = med(slowest), med(refs)
            ctx.rows.append(Row(name_a, f"{sl / 1000:.2f} s ({min(oks)}/64 ok)",
                                f"64 direct spawns {rf / 1000:.2f} s", f"{sl / rf:.2f}", "all within 1.5 s",
                                yes_no(max(slowest) <= 1500 and min(oks) == 64)))
        for r in range(ctx.rounds):
            prog.stop()  # a fresh program for each round, so that its memory is the held one's
            prog.start()
            # Without held ones; wrk at the threads where the program did best in 1.
            free_rps.append(wrk(t, BASE_URL + "/", 32, ctx.duration, threads=threads)["rps"])
            holder = subprocess.Popen([t.exe("hold_connections"), str(PORT), "500"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
            try:
                line = ""
                if select.select([holder.stdout], [], [], 120)[0]:
                    line = holder.stdout.readline()
                ready = kv(line.strip().replace("ready ", ""))
                held_rss.append(prog.kb("VmRSS"))
                a = wrk(t, BASE_URL + "/", 32, ctx.duration, threads=threads)
                out, _ = holder.communicate("go\n", timeout=60)
            finally:
                stop_proc(holder)
            after = kv(out.strip())
            errors = a["errors"] + (500 - int(ready.get("answered", 0))) + (500 - int(after.get("answered_after", 0)))
            held_rps.append(a["rps"])
            held_errors.append(errors)
            ctx.detail(f"7. round {r + 1}: without held connections wrk {free_rps[-1]:.0f} req/s; "
                       f"held {int(ready.get('opened', 0))} opened, "
                       f"{int(ready.get('answered', 0))} answered; wrk {a['rps']:.0f} req/s, errors "
                       f"{a['errors']}; afterwards {int(after.get('answered_after', 0))} of 500 held "
                       f"connections answered again; VmRSS {held_rss[-1]} kB while they were held")
    hr = med(held_rps)
    if held_rss:
        ctx.notes.append(f"7. While the 500 connections were held (each had one GET / answered), the "
                         f"program's VmRSS was {med(held_rss) / 1024:.0f} MB (median of rounds).")
    base = med(free_rps)
    ctx.rows.append(Row(name_b, f"{max(held_errors)} errors, {fmt(hr, 0)} req/s at wrk -t{threads}",
                        f"without held: {fmt(base, 0)} req/s at wrk -t{threads}" if base else "—",
                        f"{hr / base:.2f}" if base else "—", "0 errors", yes_no(max(held_errors) == 0)))
