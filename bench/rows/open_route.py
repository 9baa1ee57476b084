"""9. "Открыть" against spawning and reaping the stand-in opener.
"""

import os

from harness import PORT, Program, Row, kv, med, write_files


def m9_open(ctx):
    """"Открыть" on a listed file, with a stand-in opener that returns at once: the request to
    its redirect, against spawning and reaping the same stand-in."""
    t = ctx.tools
    name = "9. \"Открыть\": request to redirect (stand-in opener returns at once)"
    prog = Program(ctx, "instant.py", "open")
    write_files(prog.output, 20, size=3000)
    target = "song-000019.pro"
    opener = os.path.join(prog.bin, "xdg-open")
    count = max(50, ctx.duration * 60)
    ours, refs, floors, pages = [], [], [], []
    with prog:
        each, _ = t.probe("/open/" + target)
        status = int(each[0]["status"])
        if status != 302:
            ctx.rows.append(Row(name, f"n/a (GET /open/ answered {status})", "", "", "(reported)", ""))
            return
        for r in range(ctx.rounds):
            args = ["-r", str(count)]
            out = t.run([t.exe("http_probe"), *args, str(PORT), "/open/" + target], timeout=300)
            a = [kv(x) for x in out.strip().splitlines()[:-1]]
            bad = sum(1 for x in a if int(x["status"]) != 302)
            ref = kv(t.run([t.exe("spawn_reference"), str(count), opener, os.path.join(prog.output, target)],
                           env=prog.env(), timeout=300))
            out = t.run([t.exe("http_probe"), *args, str(PORT), "/open/missing.pro"], timeout=300)
            f = [kv(x)["ms"] for x in out.strip().splitlines()[:-1]]
            out = t.run([t.exe("http_probe"), *args, str(PORT), "/"], timeout=300)
            g = [kv(x)["ms"] for x in out.strip().splitlines()[:-1]]
            ours.append(med(x["ms"] for x in a))
            refs.append(ref["median_ms"])
            floors.append(med(f))
            pages.append(med(g))
            ctx.detail(f"9. round {r + 1}: {count} opens, median {ours[-1]:.3f} ms ({bad} not 302); spawn+reap of "
                       f"the stand-in median {refs[-1]:.3f} ms; GET /open/ of a missing file (nothing started) "
                       f"{floors[-1]:.3f} ms; GET / {pages[-1]:.3f} ms")
    o, rf = med(ours), med(refs)
    ctx.rows.append(Row(name, f"{o:.2f} ms", f"spawn+reap of the stand-in {rf:.2f} ms", f"{o / rf:.2f}",
                        "(reported)", ""))
    ctx.notes.append(f"9. Each request on a connection made beforehand, timed to the full 302 answer; the stand-in "
                     f"is a shell script `exit 0` named xdg-open on the program's PATH, which the route waits for. "
                     f"In the same run, the route without starting anything (a missing file) took "
                     f"{med(floors):.2f} ms and the page itself (GET /) {med(pages):.2f} ms, which the browser "
                     f"asks for next.")
