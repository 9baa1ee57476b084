#!/usr/bin/env python3
"""Runs the benchmark measurements of versefold-web against their references.

Called by bench/run.sh once the program (build/release) and the reference programs
(build/bench) are built. Writes bench/results.md and prints its table. It reports figures and
never fails on one; a measurement that cannot be taken says why in its row.
"""

import argparse
import atexit
import datetime
import os
import platform
import re
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from desktop_env import desktop_env  # noqa: E402
PORT = 5050
BASE_URL = f"http://127.0.0.1:{PORT}"
SCRIPT_NAME = "versefold_propresenter_mvp.py"
APP_TITLE = "Versefold → ProPresenter Web"
RUN_BODY = "query=Bench&show_log=on"
BIG_OUT = 200_000_000
BIG_ERR = 20_000_000
GIB = 1 << 30

started = []  # every server process this run started, stopped at exit


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- processes and cleanup

def record_pid(proc):
    started.append(proc)
    pid_file = os.environ.get("VERSEFOLD_BENCH_PIDS")
    if pid_file:
        with open(pid_file, "a") as f:
            f.write(f"{proc.pid}\n")


def stop_proc(proc, timeout=3.0):
    if proc.poll() is not None:
        return
    try:
        proc.terminate()
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)
    except ProcessLookupError:
        pass


def stop_all():
    for proc in reversed(started):
        stop_proc(proc)
    started.clear()
    pid_file = os.environ.get("VERSEFOLD_BENCH_PIDS")
    if pid_file:
        open(pid_file, "w").close()  # nothing left for run.sh to stop


def on_signal(signum, _frame):
    raise SystemExit(128 + signum)


atexit.register(stop_all)
for _s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_s, on_signal)


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        try:
            s.connect(("127.0.0.1", port))
            return True
        except OSError:
            return False


def listener_inode(port):
    want = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            parts = line.split()
            if parts[1] == want and parts[3] == "0A":
                return parts[9]
    return None


def owns_listener(pid, port):
    inode = listener_inode(port)
    if inode is None:
        return False
    fd_dir = f"/proc/{pid}/fd"
    try:
        for fd in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, fd)) == f"socket:[{inode}]":
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def wait_port_free(port, limit=180.0):
    """Waits while another program (another engineer's test, a running copy) holds the port."""
    deadline = time.monotonic() + limit
    warned = False
    while port_open(port):
        if time.monotonic() > deadline:
            raise RuntimeError(f"port {port} stayed busy for {limit:.0f} s")
        if not warned:
            log(f"  port {port} is busy; waiting for it to be free")
            warned = True
        time.sleep(0.5)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


# ---------------------------------------------------------------- tools

class Tools:
    def __init__(self, tools_dir, interpreter):
        self.dir = tools_dir
        self.interpreter = interpreter
        self.wrk = shutil.which("wrk")
        self.nginx = shutil.which("nginx") or next(
            (p for p in ("/usr/sbin/nginx", "/usr/local/sbin/nginx") if os.access(p, os.X_OK)), None)

    def exe(self, name):
        return os.path.join(self.dir, name)

    def run(self, args, env=None, timeout=120, stdin=None):
        r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout, input=stdin)
        if r.returncode != 0:
            raise RuntimeError(f"{os.path.basename(args[0])} failed ({r.returncode}): "
                               f"{(r.stdout + r.stderr).strip()[-300:]}")
        return r.stdout

    def probe(self, path, method="GET", body=None, parallel=1, out=None, port=PORT, timeout=120):
        args = [self.exe("http_probe"), "-X", method]
        if body is not None:
            args += ["-d", body]
        if parallel > 1:
            args += ["-n", str(parallel)]
        if out:
            args += ["-o", out]
        args += [str(port), path]
        lines = self.run(args, timeout=timeout).strip().splitlines()
        each = [kv(line) for line in lines[:-1]]
        return each, kv(lines[-1])


def kv(line):
    out = {}
    for part in line.split():
        k, _, v = part.partition("=")
        try:
            out[k] = float(v)
        except ValueError:
            out[k] = v
    return out


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}


CORES = len(os.sched_getaffinity(0))
CLK_TCK = os.sysconf("SC_CLK_TCK")


def wrk_threads(connections):
    """The load generator's thread counts to try at `connections`: 2, 4 and 8, none beyond the
    cores or the connections (wrk gives each thread at least one)."""
    steps = [t for t in (2, 4, 8) if t <= min(CORES, connections)]
    return steps or [1]


def cpu_seconds(pids):
    """utime + stime of the processes `pids` (each with all its threads, live and ended)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / CLK_TCK


def children(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return out


def cpu_stat():
    """The whole machine's CPU time so far, in seconds: (user + nice + system, steal)."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return (v[0] + v[1] + v[2]) / CLK_TCK, v[7] / CLK_TCK


def wrk(tools, url, connections, duration, script=None, close=False, threads=None, server=None):
    """Runs wrk; gives requests/s, latency p50 and mean in ms, errors, requests and the threads
    it ran. With `close`, every request comes on a new connection. With `server` (a function
    giving the server's process ids), also the server's CPU time (utime + stime) per request,
    in microseconds, and the cores that others kept busy meanwhile (the machine's user and
    system time less the server's and wrk's) and that the hypervisor took (steal)."""
    threads = threads or min(connections, 2)
    args = [tools.wrk, "-t", str(threads), "-c", str(connections), "-d", f"{duration}s",
            "--latency", "--timeout", "5s"]
    if close:
        args += ["-H", "Connection: close"]
    if script:
        args += ["-s", script]
    args.append(url)
    pids = server() if server else []
    cpu0 = cpu_seconds(pids)
    ru0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    mach0, steal0, wall0 = *cpu_stat(), time.monotonic()
    text = tools.run(args, timeout=duration + 60)
    mach1, steal1, wall1 = *cpu_stat(), time.monotonic()
    ru1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    res = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1)),
           "requests": int(re.search(r"(\d+) requests in", text).group(1)),
           "errors": 0}
    m = re.search(r"Latency\s+([\d.]+)(us|ms|s|m)\b", text)
    res["mean_ms"] = float(m.group(1)) * UNITS[m.group(2)] if m else None
    m = re.search(r"^\s+50%\s+([\d.]+)(us|ms|s|m)\b", text, re.M)
    res["p50_ms"] = float(m.group(1)) * UNITS[m.group(2)] if m else None
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if m:
        res["errors"] += sum(int(x) for x in m.groups())
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    if m:
        res["errors"] += int(m.group(1))
    res["threads"] = threads
    server_cpu = cpu_seconds(pids) - cpu0
    res["cpu_us"] = server_cpu * 1e6 / res["requests"] if server and res["requests"] else None
    wrk_cpu = (ru1.ru_utime + ru1.ru_stime) - (ru0.ru_utime + ru0.ru_stime)
    res["others"] = max(0.0, (mach1 - mach0 - server_cpu - wrk_cpu) / (wall1 - wall0)) if server else None
    res["steal"] = (steal1 - steal0) / (wall1 - wall0)
    return res


# ---------------------------------------------------------------- the program and nginx

class RouteMissing(Exception):
    pass


class Program:
    """A copy of the program in a fresh folder of its own, with its own output folder, a bench
    converter in place of the real one, stand-ins for the desktop openers and no display."""

    def __init__(self, ctx, converter, name, interpreter=None):
        """`interpreter`, when given, is what the program finds as python3 on its PATH instead of
        the benchmark's interpreter (/bin/true for a run with no interpreter to start)."""
        self.ctx = ctx
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=ctx.work)
        self.exe = os.path.join(self.dir, "versefold-web")
        shutil.copy2(ctx.program, self.exe)
        shutil.copy2(os.path.join(BENCH, "converters", converter), os.path.join(self.dir, SCRIPT_NAME))
        self.output = os.path.join(self.dir, "output")
        os.makedirs(self.output)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        for opener in ("xdg-open", "open"):
            p = os.path.join(self.bin, opener)
            with open(p, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(p, 0o755)
        os.symlink(interpreter or ctx.tools.interpreter, os.path.join(self.bin, "python3"))
        self.proc = None

    def env(self):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        return env

    def start(self):
        for attempt in range(5):
            wait_port_free(PORT)
            out = open(os.path.join(self.dir, "program.log"), "ab")
            self.proc = subprocess.Popen([self.exe], cwd=self.dir, env=self.env(),
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            out.close()
            record_pid(self.proc)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.proc.poll() is None:
                if owns_listener(self.proc.pid, PORT):
                    return self
                time.sleep(0.005)
            # Another program took the port first, or this one could not start: try again.
            self.stop()
        raise RuntimeError("the program did not come to listen on its port")

    @property
    def pid(self):
        return self.proc.pid

    def kb(self, field):
        return status_kb(self.proc.pid, field)

    def stop(self):
        if self.proc is not None:
            stop_proc(self.proc)
            self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def write_files(folder, count, size=0, prefix="song", ext=".pro"):
    """Makes `count` files in `folder`, a second apart in modification time, newest last."""
    now = time.time()
    data = b"v" * size
    for i in range(count):
        p = os.path.join(folder, f"{prefix}-{i:06d}{ext}")
        with open(p, "wb") as f:
            if data:
                f.write(data)
        if count <= 1000:
            os.utime(p, (now - (count - i), now - (count - i)))


class Nginx:
    def __init__(self, ctx, root, files_dir=None):
        self.ctx = ctx
        self.dir = tempfile.mkdtemp(prefix="nginx-", dir=ctx.work)
        self.port = free_port()
        os.makedirs(os.path.join(self.dir, "tmp"))
        user = "user root root;\n" if os.geteuid() == 0 else ""
        files_loc = (f"    location /files/ {{ alias {files_dir}/; }}\n" if files_dir else "")
        conf = f"""{user}worker_processes {CORES};
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 2048; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/tmp/body;
  proxy_temp_path {self.dir}/tmp/proxy;
  fastcgi_temp_path {self.dir}/tmp/fastcgi;
  uwsgi_temp_path {self.dir}/tmp/uwsgi;
  scgi_temp_path {self.dir}/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000000;
  keepalive_timeout 65;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    location = / {{ default_type "text/html; charset=utf-8"; try_files /page.html =404; }}
{files_loc}  }}
}}
"""
        self.conf = os.path.join(self.dir, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = None

    def __enter__(self):
        log_path = os.path.join(self.dir, "stderr.log")
        with open(log_path, "wb") as out:
            self.proc = subprocess.Popen([self.ctx.tools.nginx, "-p", self.dir, "-c", self.conf,
                                          "-e", os.path.join(self.dir, "error.log")],
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        record_pid(self.proc)
        deadline = time.monotonic() + 10
        while not port_open(self.port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                with open(log_path) as f:
                    msg = f.read()
                raise RuntimeError("nginx did not start: " + msg.strip()[-300:])
            time.sleep(0.01)
        # Every worker is there before anything is measured (their CPU time is nginx's).
        while len(children(self.proc.pid)) < CORES and time.monotonic() < deadline:
            time.sleep(0.01)
        return self

    def __exit__(self, *exc):
        stop_proc(self.proc)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def pids(self):
        """The master and its workers."""
        return [self.proc.pid] + children(self.proc.pid)


class Floor:
    """One of the benchmark's reference servers (build/bench), on a free port of its own:
    `args` after the program's name and the port."""

    def __init__(self, ctx, name, args, env=None):
        self.ctx = ctx
        self.port = free_port()
        self.args = [ctx.tools.exe(name), str(self.port)] + list(args)
        self.env = env
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        record_pid(self.proc)
        deadline = time.monotonic() + 10
        while not port_open(self.port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{os.path.basename(self.args[0])} did not start: "
                                   + self.proc.stderr.read().decode(errors="replace")[-300:])
            time.sleep(0.01)
        return self

    def __exit__(self, *exc):
        stop_proc(self.proc)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def pids(self):
        return [self.proc.pid]


# ---------------------------------------------------------------- results

class Row:
    def __init__(self, name, ours="", ref="", ratio="", goal="", met=""):
        self.name, self.ours, self.ref, self.ratio, self.goal, self.met = name, ours, ref, ratio, goal, met


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def fmt(x, digits=1):
    if x is None:
        return "n/a"
    if abs(x) >= 10000:
        return f"{x:,.0f}"
    return f"{x:,.{digits}f}"


def yes_no(ok):
    return "yes" if ok else "no"


class Context:
    def __init__(self, args):
        self.program = os.path.abspath(args.program)
        self.rounds = args.rounds
        self.duration = args.duration
        self.work = tempfile.mkdtemp(prefix="versefold-bench-")
        self.tools = Tools(os.path.abspath(args.tools), resolve_interpreter())
        self.rows = []
        self.notes = []
        self.details = []
        self.loads = []  # the machine's load before each measurement, for the report
        self.waited = 0.0  # seconds spent waiting for a quieter machine, in all
        self.best_threads = None  # the wrk threads at which the program served "/" best (1.)

    def detail(self, text):
        self.details.append(text)
        log("  " + text)


def resolve_interpreter():
    """The python3 that both sides start: VERSEFOLD_BENCH_PYTHON, else the system's
    /usr/bin/python3 (what scripts/setup.sh installs), else the real interpreter behind PATH's
    python3 (not a version manager's shim, whose own start-up would swamp the figures)."""
    chosen = os.environ.get("VERSEFOLD_BENCH_PYTHON")
    if chosen:
        return chosen
    if os.access("/usr/bin/python3", os.X_OK):
        return "/usr/bin/python3"
    py = shutil.which("python3")
    if py is None:
        raise RuntimeError("python3 not found on PATH")
    try:
        real = subprocess.run([py, "-c", "import sys; print(sys.executable)"], capture_output=True,
                              text=True, timeout=30).stdout.strip()
        if real and os.access(real, os.X_OK):
            return real
    except (OSError, subprocess.SubprocessError):
        pass
    return py


def check_status(status, what):
    """Raises RouteMissing for 404 and 405 (the route is not there yet), RuntimeError for any
    other answer than 200."""
    if status in (404, 405):
        raise RouteMissing(f"{what} answered {status}")
    if status != 200:
        raise RuntimeError(f"{what} answered {status}")


def check_run_route(tools):
    each, _ = tools.probe("/run", method="POST", body=RUN_BODY)
    check_status(int(each[0]["status"]), "POST /run")


# ---------------------------------------------------------------- the measurements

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
        goal, met = ("≥ 0.90 of the floor", yes_no(fratio >= 0.9)) if not close else ("(reported)", "")
        ctx.rows.append(Row(f"1. GET / (20 files), {names[key]}: req/s against the floor server",
                            f"{fmt(ours, 0)} at wrk -t{ot}",
                            f"page_floor {fmt(fr, 0)} ({fp50:.3f} ms) at wrk -t{ft}", f"{fratio:.3f}", goal, met))
        fc = med(x["cpu_us"] for x in fruns)
        cratio = oc / fc if fc else None
        goal, met = (("≤ 1.2 × the floor's", yes_no(cratio is not None and cratio <= 1.2)) if not close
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


# The large run's two converters: what a real one writes, and plain ASCII that needs no escaping.
# Each with its goals against the converter alone: the median ratio, and the 90th percentile.
LARGE_OUTPUTS = (("Russian lines", "big_output_russian.py", 1.4, 1.6), ("ASCII lines", "big_output.py", 1.3, None))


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
    answer against the converter alone and the read-once floor, where it goes, and peak memory."""
    for label, converter, goal, p90_goal in LARGE_OUTPUTS:
        large_output(ctx, label, converter, goal, p90_goal)


def large_output(ctx, label, converter, goal, p90_goal):
    t = ctx.tools
    head = f"3. 200 MB stdout + 20 MB stderr, {label}"
    total = BIG_OUT + BIG_ERR
    conv = os.path.join(BENCH, "converters", converter)
    data_dir = tempfile.mkdtemp(prefix="bytes-", dir=ctx.work)
    out_f, err_f = os.path.join(data_dir, "out"), os.path.join(data_dir, "err")
    with open(out_f, "wb") as o, open(err_f, "wb") as e:
        subprocess.run([t.interpreter, conv], stdout=o, stderr=e, check=True, timeout=120)
    times, hwms, sizes, refs, alone, floors, ratios = [], [], [], [], [], [], []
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
        prog = Program(ctx, converter, "big")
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
        if r < 0:
            continue  # the warm-up
        each, s, watch, user_ms, sys_ms, hwm0, hwm = mine
        f_each, f_s, f_watch = theirs
        times.append(s["max_ms"])
        hwms.append(hwm)
        sizes.append(s["bytes"])
        refs.append(cat_ms)
        alone.append(alone_ms)
        floors.append(f_s["max_ms"])
        ratios.append(s["max_ms"] / alone_ms)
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
                   f"pipes {alone_ms:.0f} ms; cat into a pipe {cat_ms:.0f} ms")
    shutil.rmtree(data_dir, ignore_errors=True)
    tm, rf, al, fl_ms = med(times), med(refs), med(alone), med(floors)
    ctx.rows.append(Row(f"{head}: time to full answer", f"{spread(times)} ms", f"cat into a pipe {rf:.0f} ms",
                        f"{tm / rf:.1f}", "(reported)", ""))
    ctx.rows.append(Row(f"{head}: time to full answer against the converter alone",
                        f"{spread(times)} ms", f"the converter, streams drained, {spread(alone)} ms",
                        f"{med(ratios):.2f} (p90 {p90(ratios):.2f}; rounds {min(ratios):.2f}–{max(ratios):.2f})",
                        f"≤ {goal} × the converter alone" + (f", p90 ≤ {p90_goal} ×" if p90_goal else ""),
                        yes_no(med(ratios) <= goal and (not p90_goal or p90(ratios) <= p90_goal))))
    ctx.rows.append(Row(f"{head}: time to full answer against the read-once floor",
                        f"{spread(times)} ms", f"run_floor {spread(floors)} ms", f"{tm / fl_ms:.2f}",
                        "≤ 1.0 × run_floor", yes_no(tm <= fl_ms)))
    ctx.notes.append(f"3. {label}: the read-once floor (run_floor: the same converter, both pipes widened and "
                     f"read once into memory, reaped, then the 220 MB written to the socket behind one header) "
                     f"took {fl_ms / al:.2f} × the converter alone and {fl_ms / rf:.1f} × cat. Figures are "
                     f"medians with the range of the {len(times)} rounds; the ratio to the converter alone is "
                     f"the median of the rounds' own ratios, each round's run against its own converter alone.")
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
                        f"{h / total:.2f}", "≤ 1.15 × output", yes_no(h <= 1.15 * total)))


def m10_text_scan(ctx):
    """The UTF-8 check and the escape's scan on the large run's output, each against the one it
    replaced, in the same run (bench/text_scan)."""
    exe = os.path.join(os.path.dirname(ctx.program), "bench", "text_scan")
    if not os.path.exists(exe):
        ctx.rows.append(Row("10. UTF-8 check and escape scan", "n/a (text_scan not built)", "", "", "(reported)", ""))
        return
    # The large run's standard output, made again here (3. keeps none of it).
    made = tempfile.mkdtemp(prefix="scan-", dir=ctx.work)
    files = []
    for label, converter, _, _ in LARGE_OUTPUTS:
        path = os.path.join(made, converter)
        with open(path, "wb") as o:
            subprocess.run([ctx.tools.interpreter, os.path.join(BENCH, "converters", converter)], stdout=o,
                           stderr=subprocess.DEVNULL, check=True, timeout=120)
        files.append((label, path))
    rounds = max(7, ctx.rounds)
    lines = ctx.tools.run([exe, str(rounds)] + [f for _, f in files], timeout=600).strip().splitlines()
    for (label, _), line in zip(files, lines):
        v = kv(line)
        mb = v["bytes"] / 1e6
        for key, what, before in (("utf8", "UTF-8 check", "utf8proc per character (before)"),
                                  ("markup", "the escape's search for `& < > \" '`",
                                   "byte by byte after a 32-byte test (before)")):
            new, old = v[f"{key}_new_ms"], v[f"{key}_old_ms"]
            ctx.rows.append(Row(f"10. {what}, {mb:.0f} MB of {label}: ms",
                                f"{new:.1f} ({v[f'{key}_new_min_ms']:.1f}–{v[f'{key}_new_max_ms']:.1f}), "
                                f"{mb / new:.2f} GB/s",
                                f"{before} {old:.1f} ({v[f'{key}_old_min_ms']:.1f}–{v[f'{key}_old_max_ms']:.1f})",
                                f"{new / old:.2f}", "(reported)", ""))
        ctx.detail(f"10. {label}: {line}")
        if int(v.get("agree", 0)) != 1:
            ctx.notes.append(f"10. {label}: the old and the new scans DISAGREED on these bytes.")
    ctx.notes.append(f"10. text_scan reads the large run's standard output into memory and times each scan "
                     f"{rounds} times against the one it replaced, in turn, the first alternating; medians with "
                     f"the range. Ratios are new ÷ old.")
    shutil.rmtree(made, ignore_errors=True)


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


class Display:
    """An Xvfb server with openbox managing its windows, both ended on leaving."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.procs = []
        self.name = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        self.procs.append(xvfb)
        record_pid(xvfb)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            if select.select([r], [], [], 20)[0]:
                number = r.readline()
        if not number.strip().isdigit():
            raise RuntimeError("Xvfb did not report its display")
        self.name = ":" + number.decode().strip()
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(dict(os.environ)),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(wm)
        record_pid(wm)
        deadline = time.monotonic() + 10
        while b"_NET_SUPPORTING_WM_CHECK(WINDOW)" not in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(dict(os.environ)),
                capture_output=True, timeout=10).stdout:
            if time.monotonic() > deadline:
                raise RuntimeError("openbox did not take over the display")
            time.sleep(0.05)
        return self

    def env(self, base):
        base["DISPLAY"] = self.name
        base.pop("WAYLAND_DISPLAY", None)
        return base

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            stop_proc(p)


def m8_window(ctx):
    """The native window under Xvfb and openbox: exec to the window mapped and to the page
    painted, against a minimal WebKitGTK program painting the same page from a file."""
    t = ctx.tools
    name_map = "8. window (Xvfb + openbox): exec to window mapped"
    name_paint = "8. window (Xvfb + openbox): exec to page painted"
    module = os.path.join(os.path.dirname(ctx.program), "versefold-window-gtk.so")
    missing = [x for x in ("Xvfb", "openbox", "xprop") if not shutil.which(x)]
    missing += [os.path.basename(x) for x in (t.exe("window_probe"), t.exe("paint_reference"), module)
                if not os.path.exists(x)]
    if missing:
        for n in (name_map, name_paint):
            ctx.rows.append(Row(n, f"n/a (missing: {', '.join(missing)})", "", "", "(reported)", ""))
        return
    prog = Program(ctx, "instant.py", "window")
    shutil.copy2(module, prog.dir)
    write_files(prog.output, 20, size=3000)
    page = os.path.join(prog.dir, "page.html")
    with prog:
        t.probe("/", out=page)  # the page the window shows, saved for the reference
    page_url = "file://" + page
    ref_title = "versefold bench paint reference"
    ours, refs = [], []
    with Display(ctx) as disp:
        env = desktop_env(disp.env(prog.env()), ctx.work)

        def once(side):
            wait_port_free(PORT)
            if side == "ours":
                argv = [t.exe("window_probe"), APP_TITLE, "30", prog.exe]
            else:
                argv = [t.exe("window_probe"), ref_title, "30", t.exe("paint_reference"), ref_title, page_url]
            r = subprocess.run(argv, cwd=prog.dir, env=env, capture_output=True, text=True, timeout=60)
            v = kv(r.stdout.strip())
            if r.returncode != 0 or "painted_ms" not in v:
                raise RuntimeError(f"window_probe ({side}): {(r.stdout + r.stderr).strip()[-200:]}")
            return v

        # One start of each first, not counted: the caches of fonts, shaders and the page's files.
        once("ours")
        once("reference")
        for r in range(max(5, ctx.rounds)):
            a, b = once("ours"), once("reference")
            ours.append(a)
            refs.append(b)
            ctx.detail(f"8. round {r + 1}: ours mapped {a['mapped_ms']:.0f} ms, drawn {a['drawn_ms']:.0f} ms, "
                       f"page painted {a['painted_ms']:.0f} ms; paint_reference mapped {b['mapped_ms']:.0f} ms, "
                       f"drawn {b['drawn_ms']:.0f} ms, page painted {b['painted_ms']:.0f} ms")
    shutil.rmtree(prog.dir, ignore_errors=True)
    for n, key in ((name_map, "mapped_ms"), (name_paint, "painted_ms")):
        o, rf = med(x[key] for x in ours), med(x[key] for x in refs)
        ctx.rows.append(Row(n, f"{o:.0f} ms", f"WebKitGTK minimal program {rf:.0f} ms", f"{o / rf:.2f}",
                            "(reported)", ""))
    ctx.notes.append("8. window_probe starts the program (or bench/paint_reference, a WebKitGTK window of the "
                     "same size on an ephemeral context, loading the page saved from GET / as a file:// "
                     "address) and polls the X server every millisecond: mapped is the first poll that finds "
                     "the titled window viewable; drawn (in the rounds) the first at which the toolkit has "
                     "drawn over 90 % of a 16×12 grid of pixels over it (a new window is black); painted the "
                     "first at which 90 % of that grid shows the page's dark blue (every channel below 80, "
                     "blue at least 16 and above red; WebKit's view is light until it paints the page). "
                     f"Medians of {len(ours)} starts of each, taken in turn after one uncounted start of each.")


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


MEASUREMENTS = [m1_page, m2_run_overhead, m3_large_output, m4_listing, m5_download, m6_startup, m7_concurrency,
                m8_window, m9_open, m10_text_scan, m11_foreign_flood]


# ---------------------------------------------------------------- the machine's load

def busy_cores(seconds=0.5):
    """How many cores were busy (not idle, not waiting on I/O) over the next `seconds`, over
    the whole machine: with nothing of the benchmark running, the load of everyone else."""
    def sample():
        with open("/proc/stat") as f:
            v = [int(x) for x in f.readline().split()[1:]]
        return sum(v), v[3] + v[4]
    t0, i0 = sample()
    time.sleep(seconds)
    t1, i1 = sample()
    total_cores = os.cpu_count() or CORES
    return (1 - (i1 - i0) / max(1, t1 - t0)) * total_cores


def wait_quiet(ctx, label, limit=10):
    """Before a measurement (or a pair of runs taken again): waits, up to `limit` seconds and
    up to 30 s in the whole run, while others keep more than a quarter of the cores busy. With
    a label, what was found is noted for the report."""
    busy = busy_cores()
    waited = 0.0
    while busy > CORES / 4 and waited < limit and ctx.waited < 30:
        time.sleep(2)
        waited += 2.5
        ctx.waited += 2.5
        busy = busy_cores()
    if label is None:
        return
    with open("/proc/loadavg") as f:
        load1 = f.read().split()[0]
    ctx.loads.append(f"{label}: {busy:.1f} cores busy before it"
                     + (f" (after waiting {waited:.0f} s)" if waited else "") + f", load average {load1}")
    log(f"  machine: {ctx.loads[-1]}")


# ---------------------------------------------------------------- report

def previous_rows(path):
    """The table of the results file at `path` (name → (ours, reference, ratio)) and its date
    and source lines; empty when there is none."""
    rows, head = {}, []
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("- date:") or line.startswith("- program built from:"):
                    head.append(line[2:].strip())
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if line.startswith("| ") and len(cells) == 6 and cells[0] not in ("measurement", "---"):
                    rows[cells[0]] = (cells[1], cells[2], cells[3])
    except OSError:
        pass
    return rows, head


def comparison(ctx, before, head):
    lines = ["## Against the previous results", "",
             "The previous bench/results.md (" + "; ".join(head) + "), row by row where a row of the "
             "same name exists in both.", "",
             "| measurement | before: ours | before: ratio | now: ours | now: ratio |", "|---|---|---|---|---|"]
    n = 0
    for r in ctx.rows:
        if r.name in before:
            b = before[r.name]
            lines.append(f"| {r.name} | {b[0]} | {b[2]} | {r.ours} | {r.ratio} |")
            n += 1
    return lines + [""] if n else []


def machine():
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return cpu


def version(args):
    try:
        r = subprocess.run(args, capture_output=True, text=True, timeout=10)
        return (r.stdout + r.stderr).strip().splitlines()[0]
    except (OSError, subprocess.SubprocessError, IndexError):
        return "?"


def source_state():
    """The commit the program was built from, and whether its sources had changes beyond it."""
    try:
        head = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"], capture_output=True,
                              text=True, timeout=10).stdout.strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--", "src", "cmake",
                                "CMakeLists.txt"], capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "?"
    return head + (" (with uncommitted changes to its sources)" if dirty else "")


def table(rows):
    head = ["measurement", "ours", "reference", "ratio", "goal", "met"]
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    for r in rows:
        lines.append("| " + " | ".join([r.name, r.ours, r.ref, r.ratio, r.goal, r.met]) + " |")
    return "\n".join(lines)


def write_report(ctx, path, elapsed):
    now = datetime.datetime.now().astimezone()
    text = [
        "# Benchmark results",
        "",
        f"- date: {now.strftime('%Y-%m-%d %H:%M %Z')}",
        f"- cores (nproc): {len(os.sched_getaffinity(0))}",
        f"- cpu: {machine()}",
        f"- system: {platform.system()} {platform.release()}",
        f"- references: {version([ctx.tools.nginx, '-v'])}; {version([ctx.tools.wrk, '-v'])}",
        f"- interpreter for both sides: {ctx.tools.interpreter}",
        f"- program built from: {source_state()}",
        f"- rounds: {ctx.rounds} (medians), wrk runs of {ctx.duration} s; whole run {elapsed:.0f} s",
        f"- load generator: wrk at {', '.join(map(str, wrk_threads(32)))} threads for 32 connections "
        f"(capped at the {CORES} cores), 1 thread for one connection; each side's best is given with "
        f"its threads",
        "- the machine's load from others before each measurement (all cores, sampled for 0.5 s; "
        "during the wrk runs of 1. see its notes and rounds):",
        *[f"  - {x}" for x in ctx.loads],
        "",
        "Ratios are ours ÷ reference. Figures are reported only; none is asserted.",
        "",
        table(ctx.rows),
        "",
    ]
    if ctx.notes:
        text += ["## Notes", ""] + [f"- {n}" for n in ctx.notes] + [""]
    text += comparison(ctx, *previous_rows(path))
    text += ["## Rounds", ""] + [f"- {d}" for d in ctx.details] + [""]
    with open(path, "w") as f:
        f.write("\n".join(text))
    return "\n".join(text)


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
