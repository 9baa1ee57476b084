"""1. GET / against nginx and the floor server at 1, 8 and 32 connections and a new connection
per request.
"""

import os
import tempfile

from harness import (BASE_URL, CORES, Floor, Nginx, Program, Row, fmt, med, wait_quiet, write_files, wrk, wrk_threads,
                     yes_no)


def best_by_threads(runs):
    """From wrk runs at several thread counts over several rounds: the thread count with the
    highest median req/s, the medians at each count, and whether the last step still rose (more
    than 3 % over the one before)."""
    by = {}
    for r in runs:
        by.setdefault(r["threads"], []).append(r)
    medians = {t: med(x["rps"] for x in rs) for t, rs in sorted(by.items())}
    best = max(medians, key=medians.get)
    steps = sorted(medians)
    rising = len(steps) > 1 and medians[steps[-1]] > 1.03 * medians[steps[-2]]
    return best, by[best], medians, rising


def m1_page(ctx):
    """GET "/" with 20 files, 1, 8 and 32 connections, against nginx serving the same bytes and
    the floor server; wrk at 2, 4 and 8 threads at 8 and 32 connections, each side at its best;
    CPU time per request."""
    t = ctx.tools
    prog = Program(ctx, "instant.py", "page")
    write_files(prog.output, 20, size=3000)
    www = tempfile.mkdtemp(prefix="www-", dir=ctx.work)
    page = os.path.join(www, "page.html")
    modes = (("1", 1, False), ("8", 8, False), ("32", 32, False), ("new", 1, True))
    results = {(who, m[0]): [] for who in ("ours", "nginx", "floor") for m in modes}
    with prog:
        _, s = t.probe("/", out=page)
        with open(page, encoding="utf-8", errors="replace") as f:
            body = f.read()
        listed = sum(f"song-{i:06d}.pro" in body for i in range(20))
        ctx.detail(f"1. GET / answer: {int(s['bytes'])} bytes listing {listed} of the 20 files, saved for nginx")
        with Nginx(ctx, www) as ng, Floor(ctx, "page_floor", [prog.output, page]) as fl:
            ctx.detail(f"1. nginx: {len(ng.pids()) - 1} worker processes; wrk threads tried at 32 "
                       f"connections: {', '.join(map(str, wrk_threads(32)))} (cores {CORES})")
            ours_pids = lambda: [prog.pid]  # noqa: E731
            # Pairs taken again, at most, when others and the hypervisor's steal took more than a
            # third of the cores during either run.
            reruns = 6
            for r in range(ctx.rounds):
                for key, c, close in modes:
                    for threads in wrk_threads(c):
                        what = "a new connection per request" if close else f"{c} conn"
                        kept = None
                        while True:
                            # The sides in turn at each step, so that a change in the machine's
                            # load falls on all alike, and which goes first turns with the rounds.
                            sides = [(BASE_URL + "/", ours_pids), (ng.url, ng.pids), (fl.url, fl.pids)]
                            turn = r % len(sides)
                            got = {}
                            for k in list(range(turn, len(sides))) + list(range(turn)):
                                url, pids = sides[k]
                                got[k] = wrk(t, url, c, ctx.duration, close=close, threads=threads,
                                             server=pids)
                            a, b, f = got[0], got[1], got[2]
                            # Others' load and the hypervisor's steal both take cores from the run.
                            taken = max(x["others"] + x["steal"] for x in (a, b, f))
                            disturbed = taken > CORES / 3
                            ctx.detail(f"1. round {r + 1}, {what}, wrk -t{threads}: ours {a['rps']:.0f} req/s "
                                       f"(p50 {a['p50_ms']:.3f} ms, {a['cpu_us']:.1f} µs CPU/req, errors "
                                       f"{a['errors']}), nginx {b['rps']:.0f} req/s (p50 {b['p50_ms']:.3f} ms, "
                                       f"{b['cpu_us']:.1f} µs CPU/req, errors {b['errors']}), floor "
                                       f"{f['rps']:.0f} req/s (p50 {f['p50_ms']:.3f} ms, {f['cpu_us']:.1f} µs "
                                       f"CPU/req, errors {f['errors']}); others kept "
                                       f"{a['others']:.1f}, {b['others']:.1f} and {f['others']:.1f} cores busy, "
                                       f"steal {a['steal']:.1f}, {b['steal']:.1f} and {f['steal']:.1f}"
                                       + ("; disturbed, taken again" if disturbed and reruns > 0 else ""))
                            # Of the pairs taken at this step, the least disturbed counts.
                            if kept is None or taken < kept[0]:
                                kept = (taken, a, b, f)
                            if not disturbed or reruns <= 0:
                                break
                            reruns -= 1
                            wait_quiet(ctx, None, limit=5)
                        results[("ours", key)].append(kept[1])
                        results[("nginx", key)].append(kept[2])
                        results[("floor", key)].append(kept[3])
    runs = [x for v in results.values() for x in v]
    ctx.notes.append(f"1. While wrk ran, others kept a median of {med(x['others'] for x in runs):.1f} cores busy "
                     f"(at most {max(x['others'] for x in runs):.1f}) and the hypervisor took "
                     f"{med(x['steal'] for x in runs):.1f} (steal), in the pairs counted; {6 - reruns} pair(s) were "
                     f"taken again because others and steal took more than {CORES / 3:.1f} cores during "
                     f"them, and of the pairs at one step the least disturbed counts.")
    names = {"1": "1 connection", "8": "8 connections", "32": "32 connections",
             "new": "a new connection per request"}
    for key, c, close in modes:
        side = {}
        for who in ("ours", "nginx", "floor"):
            side[who] = best_by_threads(results[(who, key)])
        (ot, oruns, omed, orise), (nt, nruns, nmed, nrise) = side["ours"], side["nginx"]
        ft, fruns, fmed, frise = side["floor"]
        ours, ref = omed[ot], nmed[nt]
        op50 = med(x["p50_ms"] for x in oruns)
        rp50 = med(x["p50_ms"] for x in nruns)
        ratio = ours / ref
        goal, met = ("(reported)", "") if close else ("≥ 0.50 of nginx", yes_no(ratio >= 0.5))
        ctx.rows.append(Row(f"1. GET / (20 files), {names[key]}: req/s (p50 latency)",
                            f"{fmt(ours, 0)} ({op50:.3f} ms) at wrk -t{ot}",
                            f"nginx {fmt(ref, 0)} ({rp50:.3f} ms) at wrk -t{nt}", f"{ratio:.3f}", goal, met))
        oc, nc = med(x["cpu_us"] for x in oruns), med(x["cpu_us"] for x in nruns)
        ctx.rows.append(Row(f"1. GET / (20 files), {names[key]}: server CPU time per request (utime+stime)",
                            f"{oc:.1f} µs at wrk -t{ot}", f"nginx {nc:.1f} µs at wrk -t{nt}",
                            f"{oc / nc:.2f}" if nc else "—", "(reported)", ""))
        fr, fp50 = fmed[ft], med(x["p50_ms"] for x in fruns)
        fratio = ours / fr
        goal, met = ("≥ 0.95 of the floor", yes_no(fratio >= 0.95)) if not close else ("(reported)", "")
        ctx.rows.append(Row(f"1. GET / (20 files), {names[key]}: req/s against the floor server",
                            f"{fmt(ours, 0)} at wrk -t{ot}",
                            f"page_floor {fmt(fr, 0)} ({fp50:.3f} ms) at wrk -t{ft}", f"{fratio:.3f}", goal, met))
        fc = med(x["cpu_us"] for x in fruns)
        cratio = oc / fc if fc else None
        goal, met = (("≤ 1.15 × the floor's", yes_no(cratio is not None and cratio <= 1.15)) if not close
                     else ("(reported)", ""))
        ctx.rows.append(Row(f"1. GET / (20 files), {names[key]}: CPU per request against the floor server",
                            f"{oc:.1f} µs", f"page_floor {fc:.1f} µs at wrk -t{ft}",
                            f"{cratio:.2f}" if cratio else "—", goal, met))
        ctx.notes.append(f"1. {names[key]}: the floor server against nginx: {fr / ref:.3f} of its req/s"
                         + (f", {fc / nc:.2f} × its CPU per request." if nc and fc else "."))
        if len(omed) > 1:
            steps = "; ".join(f"-t{th}: ours {fmt(omed[th], 0)}, nginx {fmt(nmed[th], 0)}, floor {fmt(fmed[th], 0)}"
                              for th in omed)
            ctx.notes.append(f"1. {names[key]}, median req/s at each wrk thread count: {steps}.")
            for who, rising in (("ours", orise), ("nginx", nrise), ("the floor", frise)):
                if rising:
                    ctx.notes.append(f"1. {names[key]}: {who} was still rising at the last step "
                                     f"(wrk -t{max(omed)}); its best may lie beyond it.")
        if key == "32":
            ctx.best_threads = ot
