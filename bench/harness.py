"""What every row of the benchmark shares: the program, nginx and the floor server started and
stopped, the reference programs and wrk run, the rows and notes collected, and the machine's
load noted before each measurement.
"""

import atexit
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
# The tests' helpers (tests/support), which rows import: desktop_env for the window.
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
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

    def __init__(self, ctx, converter, name, interpreter=None, program=None):
        """`interpreter`, when given, is what the program finds as python3 on its PATH instead of
        the benchmark's interpreter (/bin/true for a run with no interpreter to start);
        `program`, a build of the program to copy in place of the release program."""
        self.ctx = ctx
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=ctx.work)
        self.exe = os.path.join(self.dir, "versefold-web")
        shutil.copy2(program or ctx.program, self.exe)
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


class Server:
    """A reference server on 127.0.0.1:`port`, in `proc` once started; stopped on leaving."""

    def __exit__(self, *exc):
        stop_proc(self.proc)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/"


class Nginx(Server):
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

    def pids(self):
        """The master and its workers."""
        return [self.proc.pid] + children(self.proc.pid)


class Floor(Server):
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
