"""6. Exec to the first answer, and idle memory.
"""

import subprocess

from harness import PORT, Program, Row, kv, med, wait_port_free, write_files, yes_no


def m6_startup(ctx):
    """Exec to the first 200 on GET "/", and idle resident memory without a window."""
    t = ctx.tools
    prog = Program(ctx, "instant.py", "startup")
    write_files(prog.output, 20, size=3000)
    times, rss = [], []
    probe = t.exe("startup_probe")
    rounds = max(10, ctx.rounds)
    for r in range(rounds + ctx.rounds):
        idle = 2.0 if r >= rounds else 0
        for attempt in range(5):
            wait_port_free(PORT)
            res = subprocess.run([probe, prog.exe, str(PORT), str(idle)], env=prog.env(),
                                 capture_output=True, text=True, timeout=60)
            v = kv(res.stdout.strip())
            if res.returncode == 0 or v.get("error") not in ("port-busy", "port-held-by-another-program"):
                break
        if res.returncode != 0:
            raise RuntimeError("startup_probe: " + (res.stdout + res.stderr).strip())
        if idle:
            rss.append(v["vmrss_kb"])
            ctx.detail(f"6. idle round {r - rounds + 1}: VmRSS {int(v['vmrss_kb'])} kB after {idle:.0f} s "
                       f"(VmHWM {int(v['vmhwm_kb'])} kB)")
        else:
            times.append(v["startup_ms"])
    ctx.detail("6. exec to first 200, ms: " + ", ".join(f"{x:.1f}" for x in times))
    tm, rs = med(times), med(rss)
    ctx.rows.append(Row("6. start-up: exec to first 200 on GET /", f"{tm:.1f} ms", "—", "—", "< 50 ms",
                        yes_no(tm < 50)))
    ctx.rows.append(Row("6. idle RSS (VmRSS, no window)", f"{rs / 1024:.1f} MB", "—", "—", "< 10 MB",
                        yes_no(rs / 1024 < 10)))
