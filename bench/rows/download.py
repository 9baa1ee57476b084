"""5. A 1 GiB download against nginx, and the memory it takes.
"""

import os
import shutil

from harness import GIB, Nginx, Program, Row, med, yes_no


def m5_download(ctx):
    """A 1 GiB download against nginx's sendfile on the same file, and peak memory."""
    t = ctx.tools
    name_t = "5. 1 GiB download: throughput"
    name_m = "5. 1 GiB download: peak RSS (VmHWM)"
    prog = Program(ctx, "instant.py", "download")
    big = os.path.join(prog.output, "big.bin")
    block = os.urandom(1 << 24)
    with open(big, "wb") as f:
        for _ in range(GIB // len(block)):
            f.write(block)
    del block
    ours, refs = [], []
    with prog, Nginx(ctx, prog.output, files_dir=prog.output) as ng:
        hwm0 = prog.kb("VmHWM")
        each, s = t.probe("/files/big.bin")
        status = int(each[0]["status"])
        if status != 200 or int(s["bytes"]) != GIB:
            ctx.detail(f"5. GET /files/big.bin answered {status} with {int(s['bytes'])} bytes")
            miss = "n/a (route missing)" if status in (404, 405) else f"n/a (status {status})"
            ctx.rows.append(Row(name_t, miss, "", "", "≥ 0.70 of nginx", ""))
            ctx.rows.append(Row(name_m, miss, "", "", "flat", ""))
            return
        for r in range(ctx.rounds):
            _, a = t.probe("/files/big.bin")
            _, b = t.probe("/files/big.bin", port=ng.port)
            ours.append(GIB / a["max_ms"] / 1e3)
            refs.append(GIB / b["max_ms"] / 1e3)
            ctx.detail(f"5. round {r + 1}: ours {a['max_ms']:.0f} ms ({ours[-1]:.0f} MB/s), nginx "
                       f"{b['max_ms']:.0f} ms ({refs[-1]:.0f} MB/s), nginx bytes {int(b['bytes'])}")
        hwm = prog.kb("VmHWM")
    shutil.rmtree(prog.dir, ignore_errors=True)
    o, rf = med(ours), med(refs)
    ctx.rows.append(Row(name_t, f"{o:,.0f} MB/s", f"nginx {rf:,.0f} MB/s", f"{o / rf:.3f}", "≥ 0.70 of nginx",
                        yes_no(o >= 0.7 * rf)))
    grow = (hwm - hwm0) / 1024
    ctx.rows.append(Row(name_m, f"{hwm / 1024:.1f} MB (+{grow:.1f} MB)", f"before {hwm0 / 1024:.1f} MB",
                        f"{hwm / hwm0:.2f}", "flat (growth < 1 MB)", yes_no(grow < 1.0)))
