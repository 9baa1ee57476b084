"""2. What a POST /run costs beyond spawning and reaping the converter.
"""

import os

from harness import PORT, Program, RUN_BODY, RouteMissing, Row, SCRIPT_NAME, check_run_route, kv, med, yes_no


def m2_run_overhead(ctx):
    """POST /run against spawning and reaping the same program, paired one for one: with /bin/true
    as the converter's interpreter (the program's own cost, no interpreter's start to hide it),
    and with the benchmark's python3 and an instant script."""
    for label, interpreter, goal in (("/bin/true as the converter", "/bin/true", 0.4),
                                     ("instant converter (python3)", None, 1.0)):
        run_overhead(ctx, label, interpreter, goal)


def run_overhead(ctx, label, interpreter, goal):
    t = ctx.tools
    name = f"2. POST /run, {label}: ms per run"
    prog = Program(ctx, "instant.py", "run", interpreter=interpreter)
    script = os.path.join(prog.dir, SCRIPT_NAME)
    ours, refs, diffs = [], [], []
    with prog:
        try:
            check_run_route(t)
        except RouteMissing as e:
            ctx.rows.append(Row(name, "n/a (route missing)", "", "", f"difference ≤ {goal} ms", ""))
            ctx.detail(f"2. {e}")
            return
        # Each run of the program is paired with one direct spawn, taken in turn; both sides
        # start "python3" through the program's PATH, the very same file.
        iterations = max(20, int(ctx.duration * 80))
        for r in range(ctx.rounds):
            v = kv(t.run([t.exe("spawn_reference"), "--post", str(PORT), RUN_BODY, str(iterations),
                          "python3", script, "Bench"], env=prog.env(), timeout=600))
            ours.append(v["post_median_ms"])
            refs.append(v["median_ms"])
            diffs.append(v["diff_median_ms"])  # robust to the odd slow start
            ctx.detail(f"2. {label}, round {r + 1}: {iterations} pairs; POST /run mean {v['post_mean_ms']:.3f} ms "
                       f"(median {v['post_median_ms']:.3f}, failed {int(v['post_failed'])}), spawn+reap mean "
                       f"{v['mean_ms']:.3f} ms (median {v['median_ms']:.3f}); difference mean "
                       f"{v['diff_mean_ms']:+.3f} ms, median {v['diff_median_ms']:+.3f} ms")
    o, rf, d = med(ours), med(refs), med(diffs)
    ctx.rows.append(Row(name, f"{o:.3f} ms ({d:+.3f} ms; rounds {min(diffs):+.3f} to {max(diffs):+.3f})",
                        f"spawn+reap {rf:.3f} ms", f"{o / rf:.2f}", f"difference ≤ {goal} ms", yes_no(d <= goal)))
    if interpreter is None:
        ctx.notes.append("2. The difference is the median, over the pairs of a round, of (POST /run − direct "
                         "spawn), each pair taken back to back; the table gives the medians of the rounds, "
                         "with the range of the rounds' differences. Both sides run the same file found as "
                         "python3 on the program's PATH: /bin/true, which shows what a run costs the program "
                         "itself, and the benchmark's interpreter with an instant script.")
