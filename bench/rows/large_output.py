"""3. A run with a large output against its limit: the converter drained, the read-once floor,
where the time goes, peak memory.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from harness import (BENCH, BIG_ERR, BIG_OUT, CLK_TCK, Floor, PORT, Program, RUN_BODY, RouteMissing, Row, SCRIPT_NAME,
                     check_status, children, kv, med, yes_no)


class ChildWatch(threading.Thread):
    """Watches a process's children while one request runs: when the first child appeared and
    when it ended (became a zombie or was reaped), on the monotonic clock, in ns (None when not
    seen). Polls every half millisecond."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.done = threading.Event()
        self.child = self.seen = self.ended = None

    def run(self):
        while not self.done.is_set():
            now = time.monotonic_ns()
            if self.child is None:
                kids = children(self.pid)
                if kids:
                    self.child, self.seen = kids[0], now
            else:
                try:
                    with open(f"/proc/{self.child}/stat") as f:
                        state = f.read().rsplit(")", 1)[1].split()[0]
                except OSError:
                    state = "gone"
                if state in ("Z", "X", "gone"):
                    self.ended = now
                    return
            time.sleep(0.0005)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.join(5)


def cpu_split(pid):
    """utime and stime of a process, in seconds."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) / CLK_TCK, int(fields[12]) / CLK_TCK
    except (OSError, IndexError, ValueError):
        return 0.0, 0.0


def perf_profile(ctx, prog, body):
    """One POST /run of `body` with perf sampling the program (and what it starts): the leading
    entries by share of samples, as (share %, command, object, symbol)."""
    perf = shutil.which("perf")
    if not perf:
        return None
    data = os.path.join(prog.dir, "perf.data")
    rec = subprocess.Popen([perf, "record", "-q", "-F", "1999", "-p", str(prog.pid), "-o", data],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        time.sleep(0.5)  # perf attaches to every thread before the request comes
        ctx.tools.probe("/run", method="POST", body=body, timeout=300)
    finally:
        rec.send_signal(signal.SIGINT)
        try:
            rec.wait(30)
        except subprocess.TimeoutExpired:
            rec.kill()
            rec.wait(5)
    r = subprocess.run([perf, "report", "-i", data, "--stdio", "-q", "--no-children",
                        "--sort", "comm,dso,sym", "--percent-limit", "1.5"],
                       capture_output=True, text=True, timeout=120)
    rows = []
    for line in r.stdout.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+(\S+)\s+\[[.k]\]\s+(.+)", line)
        if m:
            rows.append((float(m.group(1)), m.group(2), m.group(3), m.group(4).strip()))
    return rows


# The large run's rows: what a real converter writes, and plain ASCII that needs no escaping,
# each run by the program with its bounds on a run's log raised past the 220 MB, so that the whole
# output is read, escaped and sent; and the real converter's output once more at the shipped
# bound, where the log keeps its first and last lines. Each with the program build it runs and
# its goals against its limit (the median ratio and the 90th percentile; None: reported only).
LARGE_CONVERTERS = (("Russian lines", "big_output_russian.py"), ("ASCII lines", "big_output.py"))
WIDE = "bench/versefold-web-wide"
SHIPPED = "versefold-web"
LARGE_OUTPUTS = (("Russian lines, the bound raised past them", "big_output_russian.py", WIDE, 1.15, 1.3),
                 ("ASCII lines, the bound raised past them", "big_output.py", WIDE, 1.15, 1.3),
                 ("Russian lines, at the shipped bound of 24 MiB of log", "big_output_russian.py", SHIPPED,
                  None, None))


def p90(xs):
    """The 90th percentile of `xs` by nearest rank (the largest of fewer than ten)."""
    xs = sorted(x for x in xs if x is not None)
    return xs[max(0, -(-9 * len(xs) // 10) - 1)] if xs else None


def spread(xs, digits=0):
    """The median of `xs` and their range, as text: "812 (790–840)"."""
    xs = [x for x in xs if x is not None]
    if not xs:
        return "n/a"
    return f"{med(xs):.{digits}f} ({min(xs):.{digits}f}–{max(xs):.{digits}f})"


def timed_run(ctx, port, pid):
    """One POST /run to the server on `port` (process `pid`), watched: the answer's figures and
    when the converter it started appeared and ended."""
    with ChildWatch(pid) as watch:
        each, s = ctx.tools.probe("/run", method="POST", body=RUN_BODY, port=port, timeout=300)
    return each[0], s, watch


def stage_times(each, s, watch):
    """Where a run's time went: request sent → converter started → converter ended → first byte
    of the answer → last byte, in ms (None where the converter was not seen)."""
    sent, first = each["start_ns"], each["first_ms"]
    out = {"start": None, "converter": None, "page": None, "send": s["max_ms"] - first}
    if watch.seen and watch.ended:
        out["start"] = (watch.seen - sent) / 1e6
        out["converter"] = (watch.ended - watch.seen) / 1e6
        out["page"] = first - (watch.ended - sent) / 1e6
    return out


def m3_large_output(ctx):
    """200 MB + 20 MB of converter output, in Russian lines and in ASCII ones: time to the full
    answer against its limit (the converter drained, one send of the page) and the read-once
    floor, where it goes, and peak memory."""
    for label, converter, build, goal, p90_goal in LARGE_OUTPUTS:
        program = os.path.join(os.path.dirname(ctx.program), build)
        if not os.path.exists(program):
            ctx.rows.append(Row(f"3. 200 MB stdout + 20 MB stderr, {label}",
                                f"n/a ({build} not built)", "", "", "(reported)", ""))
            continue
        large_output(ctx, label, converter, program, goal, p90_goal)


def large_output(ctx, label, converter, program, goal, p90_goal):
    t = ctx.tools
    head = f"3. 200 MB stdout + 20 MB stderr, {label}"
    total = BIG_OUT + BIG_ERR
    conv = os.path.join(BENCH, "converters", converter)
    data_dir = tempfile.mkdtemp(prefix="bytes-", dir=ctx.work)
    out_f, err_f = os.path.join(data_dir, "out"), os.path.join(data_dir, "err")
    with open(out_f, "wb") as o, open(err_f, "wb") as e:
        subprocess.run([t.interpreter, conv], stdout=o, stderr=e, check=True, timeout=120)
    times, hwms, sizes, refs, alone, sends, floors, ratios = [], [], [], [], [], [], [], []
    stages = {k: [] for k in ("start", "converter", "page", "send", "user", "sys")}
    floor_stages = {k: [] for k in ("start", "converter", "page", "send")}
    profile = None
    # Both sides alike: each round a fresh process of each, whose first run is the one counted
    # (first against first), watched the same way, running the same script through the same
    # PATH and interpreter; the side that goes first alternates. One run of each beforehand, on
    # processes of their own and not counted, brings the interpreter and the script into the
    # page cache for both.
    rounds = max(10, ctx.rounds)  # enough for a 90th percentile
    for r in range(-1, rounds):
        prog = Program(ctx, converter, "big", program=program)
        script = os.path.join(prog.dir, SCRIPT_NAME)
        env = prog.env()

        def ours():
            nonlocal profile
            with prog:
                hwm0 = prog.kb("VmHWM")
                u0, s0 = cpu_split(prog.pid)
                each, s, watch = timed_run(ctx, PORT, prog.pid)
                u1, s1 = cpu_split(prog.pid)
                hwm = prog.kb("VmHWM")
                status = int(each["status"])
                check_status(status, "POST /run")
                if r == rounds - 1:
                    profile = perf_profile(ctx, prog, RUN_BODY)
            return each, s, watch, (u1 - u0) * 1000, (s1 - s0) * 1000, hwm0, hwm

        def floor():
            with Floor(ctx, "run_floor", ["python3", script], env=env) as fl:
                return timed_run(ctx, fl.port, fl.proc.pid)

        try:
            if r % 2 == 0:
                mine = ours()
                theirs = floor()
            else:
                theirs = floor()
                mine = ours()
        except RouteMissing as e:
            ctx.detail(f"3. {e}")
            ctx.rows.append(Row(f"{head}: time to full answer", "n/a (route missing)", "", "", "(reported)", ""))
            shutil.rmtree(data_dir, ignore_errors=True)
            return
        t0 = time.monotonic()
        subprocess.run(["sh", "-c", 'cat "$1" "$2" | cat > /dev/null', "sh", out_f, err_f], check=True)
        cat_ms = (time.monotonic() - t0) * 1000
        # "python3" through the program's PATH: the very file the program starts.
        alone_ms = kv(t.run([t.exe("spawn_reference"), "1", "python3", script], env=env))["mean_ms"]
        shutil.rmtree(prog.dir, ignore_errors=True)
        each, s, watch, user_ms, sys_ms, hwm0, hwm = mine
        # One send of a page of the answer's size, made beforehand, to the same client: the
        # first request to a fresh server, as ours is.
        with Floor(ctx, "run_floor", ["--page", str(int(s["bytes"]))]) as page:
            send_ms = t.probe("/", port=page.port, timeout=300)[1]["max_ms"]
        if r < 0:
            continue  # the warm-up
        f_each, f_s, f_watch = theirs
        times.append(s["max_ms"])
        hwms.append(hwm)
        sizes.append(s["bytes"])
        refs.append(cat_ms)
        alone.append(alone_ms)
        sends.append(send_ms)
        floors.append(f_s["max_ms"])
        ratios.append(s["max_ms"] / (alone_ms + send_ms))
        st = stage_times(each, s, watch)
        for k, v in st.items():
            if v is not None:
                stages[k].append(v)
        stages["user"].append(user_ms)
        stages["sys"].append(sys_ms)
        for k, v in stage_times(f_each, f_s, f_watch).items():
            if v is not None:
                floor_stages[k].append(v)
        staged = (f"converter started after {st['start']:.1f} ms, ran {st['converter']:.0f} ms, "
                  f"first byte {st['page']:.0f} ms after it ended, "
                  if st["converter"] is not None else "converter not seen, ")
        ctx.detail(f"3. {label}, round {r + 1} ({'ours' if r % 2 == 0 else 'run_floor'} first): answer "
                   f"{int(s['bytes'])} bytes (status {int(each['status'])}) in {s['max_ms']:.0f} ms ({staged}last "
                   f"byte {st['send']:.0f} ms after the first; program CPU user {user_ms:.0f} ms, system "
                   f"{sys_ms:.0f} ms); VmHWM {hwm0} kB before, {hwm} kB after; run_floor's answer "
                   f"({int(f_s['bytes'])} bytes) {f_s['max_ms']:.0f} ms; the converter alone into two drained "
                   f"pipes {alone_ms:.0f} ms; one send of a page of the answer's size {send_ms:.0f} ms; cat "
                   f"into a pipe {cat_ms:.0f} ms")
    shutil.rmtree(data_dir, ignore_errors=True)
    tm, rf, al, fl_ms = med(times), med(refs), med(alone), med(floors)
    ctx.rows.append(Row(f"{head}: time to full answer", f"{spread(times)} ms", f"cat into a pipe {rf:.0f} ms",
                        f"{tm / rf:.1f}", "(reported)", ""))
    limits = [a + b for a, b in zip(alone, sends)]
    ctx.rows.append(Row(f"{head}: time to full answer against its limit",
                        f"{spread(times)} ms",
                        f"the converter drained {spread(alone)} ms + one send of the page {spread(sends)} ms "
                        f"= {spread(limits)} ms",
                        f"{med(ratios):.2f} (p90 {p90(ratios):.2f}; rounds {min(ratios):.2f}–{max(ratios):.2f})",
                        (f"≤ {goal} × the limit" + (f", p90 ≤ {p90_goal} ×" if p90_goal else "")
                         if goal else "(reported)"),
                        yes_no(med(ratios) <= goal and (not p90_goal or p90(ratios) <= p90_goal))
                        if goal else ""))
    ctx.rows.append(Row(f"{head}: time to full answer against the read-once floor",
                        f"{spread(times)} ms", f"run_floor {spread(floors)} ms", f"{tm / fl_ms:.2f}",
                        "≤ 1.0 × run_floor" if goal else "(reported; run_floor sends the whole output)",
                        yes_no(tm <= fl_ms) if goal else ""))
    ctx.notes.append(f"3. {label}: the read-once floor (run_floor: the same converter, both pipes widened and "
                     f"read once into memory, reaped, then the 220 MB written to the socket behind one header) "
                     f"took {fl_ms / al:.2f} × the converter alone and {fl_ms / rf:.1f} × cat. The limit is "
                     f"the converter with its two pipes widened to a mebibyte and drained into one reused "
                     f"buffer by spawn_reference, plus the time the same client takes to get one page of the "
                     f"answer's size sent by run_floor --page from memory in one gathered send over "
                     f"loopback. Figures are medians with the range of the {len(times)} rounds; the ratio to "
                     f"the limit is the median of the rounds' own ratios, each round's run against its own "
                     f"limit.")
    m = {k: med(v) for k, v in stages.items()}
    fm = {k: med(v) for k, v in floor_stages.items()}
    if m["converter"] is not None:
        ctx.notes.append(
            f"3. {label}: where the {tm:.0f} ms go (medians): the converter starts {m['start']:.1f} ms after the "
            f"request and runs {m['converter']:.0f} ms while the program reads its two pipes and makes them "
            f"into the log's markup (alone, its streams drained by spawn_reference, it takes {al:.0f} ms); "
            f"from its end to the answer's first byte {m['page']:.0f} ms (the log's closing lines, the files "
            f"listed, the page around the log); first to last byte {m['send']:.0f} ms (sending {med(sizes) / 1e6:.0f} MB of page over "
            f"loopback). The program's CPU over the run: user {m['user']:.0f} ms, system {m['sys']:.0f} ms."
            + (f" run_floor, watched alike: converter {fm['converter']:.0f} ms, its end to the first byte "
               f"{fm['page']:.0f} ms, first to last byte {fm['send']:.0f} ms." if fm["converter"] is not None else ""))
    if profile:
        lead = "; ".join(f"{pct:.1f}% {sym} ({comm}, {os.path.basename(dso)})" for pct, comm, dso, sym in profile[:10])
        ctx.notes.append(f"3. {label}: perf over one more run (samples of the program and the converter it "
                         f"starts, leading entries): {lead}.")
    h = med(hwms) * 1024
    ctx.rows.append(Row(f"{head}: peak RSS (VmHWM)", f"{h / 1e6:.0f} MB", f"output {total / 1e6:.0f} MB",
                        f"{h / total:.2f}", "≤ 1.15 × output" if goal else "(reported)",
                        yes_no(h <= 1.15 * total) if goal else ""))
