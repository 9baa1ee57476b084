#!/usr/bin/env python3
"""Window tests: the real program and its window module under Xvfb with openbox.

Usage: window_test.py CASE --build-dir DIR [--module NAME] [--cmake CMAKE]

Each case starts what it needs (an X server with openbox, the program, test servers) and ends
everything it started. Screenshots go to $VF_SCREENSHOT_DIR (default DIR/screenshots). Cases:
  window            the window: name, size, minimum size, a screenshot, closing ends the program
  close-during-run  closing the window while a converter runs ends the program, not the converter
  no-display        without a display the default browser is opened on the page address
  no-module         without the window module the default browser is opened
  broken-module     a window module that can't be loaded counts as none
  module-page       the module on its own with a test page: downloads, new windows, navigation
  web-process-crash the window failing while it runs ends the program with an error
  install           `cmake --install` puts the program, its window module and a desktop entry
"""

import argparse
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

TITLE = "Versefold → ProPresenter Web"
ADDRESS = "http://127.0.0.1:5050"
PORT = 5050
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from desktop_env import desktop_env  # noqa: E402


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Session:
    """Everything one case starts, ended in reverse order when the case is over."""

    def __init__(self, build_dir, module):
        self.build_dir = build_dir
        self.module = module
        self.tmp = tempfile.mkdtemp(prefix="vf-window-")
        self.procs = []
        self.display = None
        self.logs = []

    # ---- processes ----

    def start(self, name, argv, env=None, **kw):
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        self.logs.append((name, log.name))
        p = subprocess.Popen(argv, env=env, stdout=kw.pop("stdout", log), stderr=log,
                             stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def close(self):
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def dump_logs(self):
        for name, path in self.logs:
            try:
                with open(path, "rb") as f:
                    text = f.read().decode("utf-8", "replace").strip()
            except OSError:
                continue
            if text:
                print(f"---- {name} ----\n{text[-4000:]}", file=sys.stderr)

    # ---- the X server and the window manager ----

    def start_display(self):
        missing = [t for t in ("Xvfb", "openbox", "xdotool", "xprop", "wmctrl", "import", "convert")
                   if shutil.which(t) is None]
        check(not missing, "missing tools: " + ", ".join(missing))
        read_fd, write_fd = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24",
                            "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        check(number.strip().isdigit(), "Xvfb did not report its display")
        self.display = ":" + number.decode().strip()
        self.start("openbox", ["openbox", "--sm-disable"], env=self.x_env())
        # openbox has taken over once it names itself on the root window.
        check(wait_until(lambda: b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 10), "openbox did not start")

    def x_env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def x(self, argv):
        r = subprocess.run(argv, env=self.x_env(), capture_output=True, timeout=20)
        return r.stdout

    def windows_named(self, name):
        out = self.x(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"])
        return out.decode().split()

    def geometry(self, wid):
        out = self.x(["xdotool", "getwindowgeometry", "--shell", wid]).decode()
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(v) for k, v in values.items() if v.lstrip("-").isdigit()}

    def screenshot(self, name, wid):
        folder = os.environ.get("VF_SCREENSHOT_DIR") or os.path.join(self.build_dir, "screenshots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        subprocess.run(["import", "-window", "root", path], env=self.x_env(), check=True,
                       capture_output=True, timeout=30)
        g = self.geometry(wid)
        colours = subprocess.run(
            ["convert", path, "-crop", f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}",
             "-format", "%k", "info:"], capture_output=True, timeout=30).stdout
        return path, int(colours or b"0")

    # ---- the program ----

    def program_dir(self, with_module=True, broken_module=False):
        base = os.path.join(self.tmp, "app")
        os.makedirs(base)
        shutil.copy2(os.path.join(self.build_dir, "versefold-web"), base)
        if with_module:
            shutil.copy2(os.path.join(self.build_dir, self.module), base)
        if broken_module:
            with open(os.path.join(base, self.module), "w") as f:
                f.write("not a shared library\n")
        shutil.copy2(os.path.join(HERE, "sleeping_converter.py"),
                     os.path.join(base, "versefold_propresenter_mvp.py"))
        return base

    def stub_opener(self):
        """A folder with an `xdg-open` that appends its arguments, one per line, to a log."""
        folder = os.path.join(self.tmp, "bin")
        os.makedirs(folder, exist_ok=True)
        log = os.path.join(self.tmp, "opened.txt")
        path = os.path.join(folder, "xdg-open")
        with open(path, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "' + log + '"; done\n')
        os.chmod(path, 0o755)
        return folder, log

    def desktop_env(self, with_display):
        """An environment of its own for the window: home, configuration and no session bus."""
        env = self.x_env() if with_display else dict(os.environ)
        if not with_display:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        return desktop_env(env, self.tmp)

    def start_program(self, base, with_display):
        wait_port_free()
        bin_dir, opened = self.stub_opener()
        env = self.desktop_env(with_display)
        env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
        out = open(os.path.join(self.tmp, "program.out"), "wb")
        err = open(os.path.join(self.tmp, "program.err"), "wb")
        self.logs.append(("program stderr", err.name))
        started = time.monotonic()
        p = subprocess.Popen([os.path.join(base, "versefold-web")], cwd=base, env=env,
                             stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             start_new_session=True)
        self.procs.append(p)
        return p, started, opened

    def program_stderr(self):
        with open(os.path.join(self.tmp, "program.err"), "rb") as f:
            return f.read()

    def program_stdout(self):
        with open(os.path.join(self.tmp, "program.out"), "rb") as f:
            return f.read()


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_port_free():
    # The port is fixed; another program still on it would answer in place of ours.
    check(wait_until(lambda: not port_open(PORT), 60, 0.2), f"port {PORT} stays taken")


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie (state Z) has ended and only waits to be reaped.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return True


def close_like_a_window_manager(s, wid):
    # wmctrl asks openbox to close the window (_NET_CLOSE_WINDOW); openbox sends the client
    # WM_DELETE_WINDOW, as when the user clicks the title bar's close button.
    subprocess.run(["wmctrl", "-i", "-c", wid], env=s.x_env(), check=True, timeout=10)


def close_and_expect_exit(s, wid, p):
    # Closes the window as a window manager does; the program ends within two seconds, with 0.
    close_like_a_window_manager(s, wid)
    try:
        status = p.wait(timeout=2)
    except subprocess.TimeoutExpired:
        raise Failure("the program still runs two seconds after its window was closed")
    check(status == 0, f"the program ended with status {status}")


def find_window(s, name, timeout=30):
    found = wait_until(lambda: s.windows_named(name), timeout, 0.2)
    check(found, f"no window named {name!r} appeared")
    time.sleep(0.3)  # let a second window, if any, appear too
    found = s.windows_named(name)
    check(len(found) == 1, f"expected one window named {name!r}, found {len(found)}")
    return found[0]


def wait_rendered(s, wid, shot_name):
    # A page shown in the window has many colours; a blank or unpainted window has one or two.
    path, colours = None, 0
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        path, colours = s.screenshot(shot_name, wid)
        if colours > 50:
            break
        time.sleep(0.5)
    print(f"screenshot {path}: {colours} colours")
    check(colours > 50, f"the window shows no page (screenshot {path}, {colours} colours)")


def start_window_program(s):
    s.start_display()
    base = s.program_dir()
    p, _, opened = s.start_program(base, with_display=True)
    wid = find_window(s, TITLE)
    return base, p, opened, wid


# ---- cases ----

def case_window(s):
    base, p, opened, wid = start_window_program(s)
    g = s.geometry(wid)
    check((g["WIDTH"], g["HEIGHT"]) == (1180, 860), f"window is {g['WIDTH']}x{g['HEIGHT']}")

    check(wait_until(lambda: port_open(PORT), 10), "the server does not listen")
    wait_rendered(s, wid, "window.png")

    # A resize that the minimum allows is applied, so the next one is really attempted.
    s.x(["xdotool", "windowsize", wid, "1000", "750"])
    check(wait_until(lambda: (s.geometry(wid)["WIDTH"], s.geometry(wid)["HEIGHT"]) == (1000, 750),
                     5), f"resizing to 1000x750 gave {s.geometry(wid)}")
    s.x(["xdotool", "windowsize", wid, "600", "400"])
    wait_until(lambda: s.geometry(wid)["WIDTH"] != 1000, 3)
    time.sleep(0.5)
    g = s.geometry(wid)
    check(g["WIDTH"] >= 920 and g["HEIGHT"] >= 700,
          f"resizing to 600x400 gave {g['WIDTH']}x{g['HEIGHT']}, smaller than 920x700")

    close_and_expect_exit(s, wid, p)
    check(read_lines(opened) == [], "the browser was opened as well")
    # WebKit's helper processes go with the program rather than living on.
    def left_behind():
        return subprocess.run(["pgrep", "-g", str(p.pid)], capture_output=True).stdout.split()
    check(wait_until(lambda: not left_behind(), 5),
          f"processes left behind: {left_behind()}")


def case_close_during_run(s):
    base, p, opened, wid = start_window_program(s)
    check(wait_until(lambda: port_open(PORT), 10), "the server does not listen")

    body = urllib.parse.urlencode({"query": "Благодать", "output_dir": os.path.join(base, "output")})

    def post_run():
        try:
            urllib.request.urlopen(urllib.request.Request(
                ADDRESS + "/run", data=body.encode(), method="POST",
                headers={"Content-Type": "application/x-www-form-urlencoded"}), timeout=60).read()
        except Exception:
            pass  # the program ends while the request waits

    threading.Thread(target=post_run, daemon=True).start()
    pid_file = os.path.join(base, "converter.pid")
    check(wait_until(lambda: os.path.exists(pid_file), 10), "the converter was not started")
    with open(pid_file) as f:
        converter = int(f.read())

    close_and_expect_exit(s, wid, p)
    check(alive(converter), "the converter was stopped with the program")
    os.kill(converter, signal.SIGKILL)


def case_web_process_crash(s):
    base, p, opened, wid = start_window_program(s)
    check(wait_until(lambda: port_open(PORT), 10), "the server does not listen")
    wait_rendered(s, wid, "before-crash.png")
    web = [int(pid) for pid in subprocess.run(["pgrep", "-P", str(p.pid), "WebKitWebProces"],
                                              capture_output=True).stdout.split()]
    check(web, "no web process was found")
    for pid in web:
        os.kill(pid, signal.SIGKILL)
    try:
        status = p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the program goes on after the page's web process crashed")
    check(status != 0, "the program ended with status 0 after a failure")
    check(b"window failed" in s.program_stderr(), f"the program wrote {s.program_stderr()!r}")
    time.sleep(1.5)
    check(read_lines(opened) == [], "the browser was opened after the window failed")


def browser_case(s, with_display, with_module, broken_module=False):
    if with_display:
        s.start_display()
    base = s.program_dir(with_module=with_module, broken_module=broken_module)
    p, started, opened = s.start_program(base, with_display=with_display)
    check(wait_until(lambda: read_lines(opened), 10), "the browser was not opened")
    waited = time.monotonic() - started
    check(read_lines(opened) == [ADDRESS], f"the opener got {read_lines(opened)}")
    check(waited >= 0.9, f"the browser was opened after {waited:.2f} s, not after about a second")
    check(p.poll() is None, "the program ended after opening the browser")
    check(port_open(PORT), "the program does not serve after opening the browser")
    if with_display:
        check(not s.windows_named(TITLE), "a window was shown")
    check(s.program_stderr() == b"", f"the program wrote {s.program_stderr()!r}")
    check(s.program_stdout() == b"", f"the program wrote {s.program_stdout()!r}")


def case_no_display(s):
    browser_case(s, with_display=False, with_module=True)


def case_no_module(s):
    browser_case(s, with_display=True, with_module=False)


def case_broken_module(s):
    browser_case(s, with_display=True, with_module=True, broken_module=True)


# ---- the module on its own, on a test page ----

TEST_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title><style>
  html, body { margin: 0; padding: 0; }
  a, button { display: block; box-sizing: border-box; width: 100%; height: 120px; margin: 0;
              border: 0; font: 30px sans-serif; background: #cde; color: #123; }
  a:nth-child(even), button:nth-child(even) { background: #edc; }
</style></head><body>
<a id="pro" href="/files/song.pro">song.pro</a>
<a id="txt" href="/files/notes.txt">notes.txt</a>
<a id="blank" href="http://example.invalid/support" target="_blank">new browsing context</a>
<button id="open" onclick="window.open('https://example.invalid/popup')">window.open</button>
<a id="away" href="OTHER/away">other origin</a>
<a id="redirect" href="/redirect">redirect to the other origin</a>
<script>window.addEventListener("load", () => fetch("/ready"));</script>
</body></html>
"""


class PageServer:
    """A small HTTP server on a free port that records the paths asked for."""

    def __init__(self, routes):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                status, headers, body = routes(self.path)
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


MODULE_CHILD = r"""
import ctypes, sys
class Args(ctypes.Structure):
    _fields_ = [("title", ctypes.c_char_p), ("address", ctypes.c_char_p),
                ("opener", ctypes.c_char_p), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("min_width", ctypes.c_int), ("min_height", ctypes.c_int)]
module = ctypes.CDLL(sys.argv[1])
run = module.versefold_window_run
run.restype = ctypes.c_int
run.argtypes = [ctypes.POINTER(Args), ctypes.c_char_p, ctypes.c_size_t]
args = Args(sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4].encode(), 1180, 860, 920, 700)
error = ctypes.create_string_buffer(1024)
status = run(ctypes.byref(args), error, len(error))
print(status, error.value.decode(), flush=True)
"""


def case_module_page(s):
    s.start_display()
    other = PageServer(lambda path: (200, {"Content-Type": "text/html"}, b"<p>elsewhere</p>"))

    def routes(path):
        if path == "/":
            return 200, {"Content-Type": "text/html; charset=utf-8"}, \
                TEST_PAGE.replace("OTHER", other.url).encode()
        if path == "/files/song.pro":
            return 200, {"Content-Type": "application/octet-stream",
                         "Content-Disposition": 'attachment; filename="song.pro"'}, b"SONG"
        if path == "/files/notes.txt":
            return 200, {"Content-Type": "text/plain; charset=utf-8",
                         "Content-Disposition": 'attachment; filename="notes.txt"'}, b"NOTES"
        if path == "/redirect":
            return 302, {"Location": other.url + "/redirected"}, b""
        return 200, {"Content-Type": "text/plain"}, b"ok"

    page = PageServer(routes)
    try:
        _, opened = s.stub_opener()
        opener = os.path.join(s.tmp, "bin", "xdg-open")
        env = s.desktop_env(with_display=True)
        home = env["HOME"]
        downloads = os.path.join(home, "Загрузки")
        os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Загрузки"\n')
        os.makedirs(downloads)
        with open(os.path.join(downloads, "song.pro"), "w") as f:
            f.write("OLD")

        child = s.start("module", [sys.executable, "-c", MODULE_CHILD,
                                   os.path.join(s.build_dir, s.module), "module test window",
                                   page.url, opener], env=env, stdout=subprocess.PIPE)
        wid = find_window(s, "module test window")
        check(wait_until(lambda: "/ready" in page.paths, 30), "the test page did not load")
        time.sleep(0.5)

        def click(y):
            s.x(["xdotool", "mousemove", "--window", wid, "500", str(y), "click", "1"])

        # Links first: they leave the layout as it is.
        click(2 * 120 + 60)
        check(wait_until(lambda: "http://example.invalid/support" in read_lines(opened), 5),
              f"the target=_blank link was not opened in the browser: {read_lines(opened)}")
        click(3 * 120 + 60)
        check(wait_until(lambda: "https://example.invalid/popup" in read_lines(opened), 5),
              f"window.open was not opened in the browser: {read_lines(opened)}")
        check(len(s.windows_named("module test window")) == 1, "a second window was made")
        click(4 * 120 + 60)
        click(5 * 120 + 60)
        check(wait_until(lambda: "/redirect" in page.paths, 5), "the redirect link was not followed")
        time.sleep(1.0)
        check(other.paths == [], f"the window went to another origin: {other.paths}")
        check(len(read_lines(opened)) == 2, f"the opener got {read_lines(opened)}")

        # Downloads: an existing file is kept; each new one gets the next free name. The info bar
        # that says where a file went pushes the page down, so click low in each link.
        def saved(name):
            return os.path.exists(os.path.join(downloads, name))

        click(100)
        check(wait_until(lambda: saved("song (1).pro"), 10), f"no song (1).pro: {os.listdir(downloads)}")
        click(100)
        check(wait_until(lambda: saved("song (2).pro"), 10), f"no song (2).pro: {os.listdir(downloads)}")
        click(220)
        check(wait_until(lambda: saved("notes.txt"), 10),
              f"the text attachment was not saved: {os.listdir(downloads)}")
        time.sleep(0.5)

        def content(name):
            with open(os.path.join(downloads, name)) as f:
                return f.read()

        check(content("song.pro") == "OLD", "an existing download was overwritten")
        check(content("song (1).pro") == "SONG" and content("song (2).pro") == "SONG",
              "a download's content differs")
        check(content("notes.txt") == "NOTES", "the text attachment's content differs")
        check(sorted(os.listdir(downloads)) == ["notes.txt", "song (1).pro", "song (2).pro", "song.pro"],
              f"the Downloads folder holds {sorted(os.listdir(downloads))}")
        s.screenshot("module-downloads.png", wid)

        close_like_a_window_manager(s, wid)
        try:
            out, _ = child.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            raise Failure("the module did not return after its window was closed")
        check(out.decode().split(maxsplit=1)[:1] == ["0"], f"the module returned {out!r}")
    finally:
        page.stop()
        other.stop()


def case_install(s):
    prefix = os.path.join(s.tmp, "prefix with space")
    r = subprocess.run([s.cmake, "--install", s.build_dir, "--prefix", prefix],
                       capture_output=True, timeout=120)
    check(r.returncode == 0, f"cmake --install failed: {r.stderr.decode(errors='replace')}")
    installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                       for d, _, files in os.walk(prefix) for f in files)
    # The module is looked up beside the program, so it must be installed beside it.
    for wanted in ("bin/versefold-web", "bin/" + s.module, "share/applications/versefold-web.desktop"):
        check(wanted in installed, f"{wanted} is not installed: {installed}")
    check(not [f for f in installed if "versefold_propresenter_mvp" in f],
          f"the demo converter is installed: {installed}")
    with open(os.path.join(prefix, "share/applications/versefold-web.desktop"),
              encoding="utf-8") as f:
        entry = f.read().splitlines()
    program = os.path.join(prefix, "bin", "versefold-web")
    check(f'Exec="{program}"' in entry, f"the desktop entry does not start {program}: {entry}")
    check(f"Name={TITLE}" in entry, f"the desktop entry is not named {TITLE}")
    if shutil.which("desktop-file-validate"):
        r = subprocess.run(["desktop-file-validate",
                            os.path.join(prefix, "share/applications/versefold-web.desktop")],
                           capture_output=True, timeout=30)
        check(r.returncode == 0, f"the desktop entry is not valid: {r.stdout.decode()}")


CASES = {
    "window": case_window,
    "close-during-run": case_close_during_run,
    "no-display": case_no_display,
    "no-module": case_no_module,
    "broken-module": case_broken_module,
    "module-page": case_module_page,
    "web-process-crash": case_web_process_crash,
    "install": case_install,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--module", default="versefold-window-gtk.so")
    ap.add_argument("--cmake", default="cmake")
    a = ap.parse_args()
    s = Session(os.path.abspath(a.build_dir), a.module)
    s.cmake = a.cmake
    try:
        CASES[a.case](s)
        print(f"{a.case}: passed")
        return 0
    except Failure as e:
        print(f"{a.case}: FAILED: {e}", file=sys.stderr)
        s.dump_logs()
        return 1
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main())
