"""4. GET / on a folder of 100,000 entries against reading and stating them.
"""

import shutil
import time

from harness import BASE_URL, Program, Row, kv, med, write_files, wrk, yes_no


def m4_listing(ctx):
    """GET "/" with 100,000 entries, against readdir + stat over the same folder."""
    t = ctx.tools
    prog = Program(ctx, "instant.py", "list")
    t0 = time.monotonic()
    write_files(prog.output, 100_000, prefix="entry", ext=".txt")
    ctx.detail(f"4. made 100,000 files in {time.monotonic() - t0:.1f} s")
    ours, refs = [], []
    with prog:
        t.probe("/")
        for r in range(ctx.rounds):
            a = wrk(t, BASE_URL + "/", 1, ctx.duration)
            ref = kv(t.run([t.exe("list_reference"), prog.output, "10"]))
            ours.append(a["p50_ms"])
            refs.append(ref["median_ms"])
            ctx.detail(f"4. round {r + 1}: ours p50 {a['p50_ms']:.2f} ms ({a['requests']} pages, mean "
                       f"{a['mean_ms']:.2f} ms, errors {a['errors']}); list_reference median "
                       f"{ref['median_ms']:.2f} ms ({int(ref['entries'])} entries)")
    shutil.rmtree(prog.dir, ignore_errors=True)
    o, rf = med(ours), med(refs)
    ctx.rows.append(Row("4. GET / with 100,000 entries: ms per page (p50)", f"{o:.1f} ms",
                        f"readdir+stat {rf:.1f} ms", f"{o / rf:.2f}", "≤ 2 × reference", yes_no(o <= 2 * rf)))
