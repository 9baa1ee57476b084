#!/usr/bin/env python3
"""Window tests: the real program and its window module under Xvfb with openbox.

Usage: window_test.py CASE --build-dir DIR [--module NAME] [--cmake CMAKE]

Each case starts what it needs (an X server with openbox, the program, test servers) and ends
everything it started. Screenshots go to $VF_SCREENSHOT_DIR (default DIR/screenshots). Cases:
  window            the window: name, size, minimum size, a screenshot, closing ends the program
  close-during-run  closing the window while a converter runs: the window goes, the address is
                    free for a new copy, the run ends with its file written, then the program
                    (with a session bus: run under dbus-run-session)
  second-copy       a second start raises the first copy's window and ends (session bus)
  second-copy-no-bus  without a session bus the second copy serves once the first has ended
  notice            a copy that finds the address taken says so through GIO's notifications,
                    with a display and without (session bus)
  no-display        without a display the default browser is opened on the page address
  no-module         without the window module the default browser is opened
  broken-module     a window module that can't be loaded counts as none
  unresolved-module a window module that loads but lacks a symbol it calls counts as none
  entryless-module  a library beside the program without the window entry counts as none
  module-page       the module on its own with a test page: downloads (a long name too), new
                    windows, navigation
  refused           the module on an address where nothing listens: its own page, "Повторить";
                    the window's icon
  web-process-crash the page's web process killed during a run: the program lives, the page is
                    shown again, the run writes its file and the page lists it
  web-process-module the module's page loaded again with its notice above the form when its web
                    process ends; the third end within a minute shows "Повторить" instead
  install           scripts/install.sh lays out the app folder, link, menu entry and icon; the
                    converter is never replaced unasked; an unwritable prefix is refused; the
                    uninstall removes what the install listed; the package holds the same
  installed-no-display  the installed program, started as an unprivileged user through the
                    menu entry without a display: output folder, page, demo converter
  installed-window  the same with a display: the window opens with the program's title
  installed-package the package unpacked by a user into ~/.local without ~/.local/bin on PATH:
                    the menu entry starts it, its action opens the output folder, the
                    uninstall removes what the package listed and keeps the presentations
  install-data-home an $XDG_DATA_HOME that is not PREFIX/share: entry and icon go into it, the
                    app folder and link into ~/.local; started from the entry; uninstalled
  address-taken     another program holds the address and gives no page: the window's own page
                    says that the address is taken, in Russian only, read over AT-SPI; once the
                    other program has gone, "Повторить" brings the program's page (session bus)
  screen-reader     the window read over AT-SPI (under dbus-run-session, with the accessibility
                    bus on it): the pop-up triggers, a run's start and outcome, the open message, a
                    refusal, the download bar's names and its buttons one Tab each
"""

import argparse
import http.server
import json
import os
import re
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
        self.cleanups = []  # called first when the case is over

    # ---- processes ----

    def start(self, name, argv, env=None, **kw):
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        self.logs.append((name, log.name))
        p = subprocess.Popen(argv, env=env, stdout=kw.pop("stdout", log), stderr=log,
                             stdin=kw.pop("stdin", subprocess.DEVNULL), start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def close(self):
        for cleanup in self.cleanups:
            cleanup()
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

    def program_dir(self, with_module=True, broken_module=False, module_file=None, name="app",
                    converter=None):
        base = os.path.join(self.tmp, name)
        os.makedirs(base)
        shutil.copy2(os.path.join(self.build_dir, "versefold-web"), base)
        if with_module:
            shutil.copy2(module_file or os.path.join(self.build_dir, self.module),
                         os.path.join(base, self.module))
        if broken_module:
            with open(os.path.join(base, self.module), "w") as f:
                f.write("not a shared library\n")
        shutil.copy2(converter or os.path.join(HERE, "sleeping_converter.py"),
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

    def desktop_env(self, with_display, session_bus=False, accessibility=False):
        """An environment of its own for the window: home, configuration and no session bus,
        unless `session_bus` asks for the one the case runs under (dbus-run-session), and no
        accessibility bus unless `accessibility` asks for it on that session bus."""
        env = self.x_env() if with_display else dict(os.environ)
        if not with_display:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        if session_bus:
            check(os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
                  "this case needs a session bus: run it under dbus-run-session")
        return desktop_env(env, self.tmp, session_bus, accessibility)

    def start_program(self, base, with_display, session_bus=False, name="program",
                      port_taken=False, accessibility=False):
        if not port_taken:
            refuse_taken_port()
        bin_dir, opened = self.stub_opener()
        env = self.desktop_env(with_display, session_bus, accessibility)
        env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
        out = open(os.path.join(self.tmp, name + ".out"), "wb")
        err = open(os.path.join(self.tmp, name + ".err"), "wb")
        self.logs.append((name + " stderr", err.name))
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


def kill_running(program):
    """Kills every process whose executable is the file `program`."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == program:
                os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


PORT_IN_USE = f"port {PORT} is in use (is versefold-web open?): close it and run the tests again"


def refuse_taken_port():
    # The port is fixed: a program already on it would answer in place of ours. The tests run
    # with a loopback of their own where the system allows it (tests/support/isolated.sh); where
    # not, the user's open program may be there, and nothing is sent to it.
    check(not port_open(PORT), PORT_IN_USE)


def wait_port_free():
    # The test's own program has been ended: its port is free again within moments.
    check(wait_until(lambda: not port_open(PORT), 10, 0.1),
          f"port {PORT} stays taken after the test's program ended")


def wait_own_page(base):
    """Waits until the port serves and checks that the page is that of the program started in
    `base` (its output folder is in the page) before any other request is made."""
    check(wait_until(lambda: port_open(PORT), 10), "the server does not listen")
    output = os.path.join(base, "output")
    try:
        with urllib.request.urlopen(ADDRESS + "/", timeout=30) as r:
            page = r.read().decode("utf-8", "replace")
    except OSError as e:
        raise Failure(f"GET / failed: {e}")
    check(f'value="{output}"' in page,
          f"the page on port {PORT} is not that of the program started in {base}")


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


# How long a closed window's program may take to end, on a loaded machine: far more than it
# needs, and well under the window test's limit in ctest.
CLOSE_BOUND = 30


def close_and_expect_exit(s, wid, p):
    # Closes the window as a window manager does; the program ends by itself, with 0.
    close_like_a_window_manager(s, wid)
    try:
        status = p.wait(timeout=CLOSE_BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program still runs {CLOSE_BOUND} s after its window was closed")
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


def start_window_program(s, session_bus=False, converter=None):
    s.start_display()
    base = s.program_dir(converter=converter)
    p, _, opened = s.start_program(base, with_display=True, session_bus=session_bus)
    wid = find_window(s, TITLE)
    return base, p, opened, wid


GO_CONVERTER = os.path.join(HERE, "..", "fixtures", "waits_for_go.py")


def start_run(base, title):
    """Posts a run of `title` as the page does, on a thread of its own, and gives the converter's
    process id once it runs (tests/fixtures/waits_for_go.py). The answer is read and dropped."""
    body = urllib.parse.urlencode({"query": title, "output_dir": os.path.join(base, "output")})

    def post_run():
        try:
            urllib.request.urlopen(urllib.request.Request(
                ADDRESS + "/run", data=body.encode(), method="POST",
                headers={"Content-Type": "application/x-www-form-urlencoded"}), timeout=120).read()
        except Exception:
            pass  # what the run answers is not this test's concern

    threading.Thread(target=post_run, daemon=True).start()
    pid_file = os.path.join(base, "converter.pid")
    check(wait_until(lambda: os.path.exists(pid_file), 20), "the converter was not started")
    with open(pid_file) as f:
        return int(f.read())


def windows_of(s, pid):
    """The visible windows named TITLE whose _NET_WM_PID is `pid`."""
    found = []
    for w in s.windows_named(TITLE):
        out = s.x(["xprop", "-id", w, "_NET_WM_PID"]).decode()
        if out.rsplit("=", 1)[-1].strip() == str(pid):
            found.append(w)
    return found


def the_window_of(s, pid, timeout=10):
    """The one visible window of `pid`, looked for until `timeout`: a search made while the X
    server tears down the windows of a client that has just ended can miss every window."""
    found = []

    def one():
        found[:] = windows_of(s, pid)
        return len(found) == 1

    check(wait_until(one, timeout), f"process {pid} shows not one window but {found}")
    return found[0]


def wait_exit(p, timeout, what):
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(what)


# ---- cases ----

def readable_uninstall(s):
    """A copy of the uninstall script and what it sources, in a folder every account can read
    (the clone may lie in root's home); gives that folder."""
    scripts = os.path.join(s.tmp, "copy", "scripts")
    os.makedirs(scripts)
    for name in ("uninstall.sh", "install_paths.sh"):
        shutil.copy(os.path.join(ROOT, "scripts", name), scripts)
    for d in (os.path.dirname(scripts), scripts):
        os.chmod(d, 0o755)
    return scripts


def case_window(s):
    base, p, opened, wid = start_window_program(s)
    g = s.geometry(wid)
    check((g["WIDTH"], g["HEIGHT"]) == (1180, 860), f"window is {g['WIDTH']}x{g['HEIGHT']}")

    wait_own_page(base)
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
    # Their end takes a while on a loaded machine (more than 5 s on two busy cores).
    check(wait_until(lambda: not left_behind(), 20),
          f"processes left behind: {left_behind()}")


def case_close_during_run(s):
    """Closing the window while the converter runs: the window goes at once, the address is
    free at once (a second copy serves its own page in a window of its own), the converter
    runs on with its output read, writes its file, and then the program ends with 0."""
    record = start_notification_service(s)
    owners = watch_bus_name(s)
    base, p, opened, wid = start_window_program(s, session_bus=True, converter=GO_CONVERTER)
    wait_own_page(base)
    check(bus_name_owner() == p.pid, "the program does not hold its name on the session bus")
    first_connection = owners()[-1:]
    converter = start_run(base, "Grace")

    close_like_a_window_manager(s, wid)
    check(wait_until(lambda: not windows_of(s, p.pid), 5),
          "the window is still shown after it was closed")
    check(p.poll() is None, "the program ended while its converter was running")
    # The name is given up with the window, not left for the next copy to find and hand over
    # to (which, the closed copy answering nothing, would show its own window only after the
    # bus's call to it timed out).
    check(wait_until(lambda: bus_name_owner() != p.pid, 5),
          "the closed copy still holds its name on the session bus")
    # The run that goes on is not left invisible.
    check(wait_until(lambda: any("ещё идёт в фоне" in line for line in read_lines(record)), 20),
          f"no notice says that the run goes on: {read_lines(record)}")
    # Sending it, the closed copy never took the name again, not even for a moment.
    check(first_connection and owners().count(first_connection[0]) == 1,
          f"the name's owners, the closed copy's first: {first_connection} {owners()}")

    # A second copy, started now, is the one that shows a window and serves.
    second_base = s.program_dir(name="second")
    second, _, _ = s.start_program(second_base, with_display=True, session_bus=True,
                                   name="second", port_taken=True)
    check(wait_until(lambda: windows_of(s, second.pid), 30),
          "a copy started after the close shows no window of its own")
    check(bus_name_owner() == second.pid, "the copy started after the close is not the primary one")
    wait_own_page(second_base)
    wait_rendered(s, windows_of(s, second.pid)[0], "copy-after-close.png")

    # The converter goes on only now: what it prints and writes comes after the close.
    open(os.path.join(base, "go"), "w").close()
    status = wait_exit(p, 30, "the program does not end after its last run ended")
    check(status == 0, f"the program ended with status {status}")
    written = os.path.join(base, "output", "Grace.txt")
    check(os.path.exists(written), f"the converter's file was not written: {os.listdir(os.path.join(base, 'output'))}")
    check(not alive(converter), "the converter still runs after the program ended")
    check(s.program_stderr() == b"", f"the program wrote {s.program_stderr()!r}")

    second_wid = the_window_of(s, second.pid)
    close_and_expect_exit(s, second_wid, second)
    # A close with no run under way tells the desktop nothing.
    goes_on = [line for line in read_lines(record) if "ещё идёт в фоне" in line]
    check(len(goes_on) == 1, f"notices that a run goes on: {goes_on}")


def start_notification_service(s):
    """Starts the stand-in notification service on the case's session bus; gives the file it
    records each notification in (application, summary, body: a line each)."""
    check(s.notification_service and os.path.exists(s.notification_service),
          "no notification service was given (--notification-service)")
    record = os.path.join(s.tmp, "notifications.txt")
    service = s.start("notification service", [s.notification_service, record],
                      stdout=subprocess.PIPE)
    check(service.stdout.readline().strip() == b"ready", "the notification service did not start")
    return record


def watch_bus_name(s):
    """Watches who takes the application's name on the case's session bus; gives a function
    that lists each new owner so far (its unique connection name), in order."""
    log = os.path.join(s.tmp, "bus-monitor.txt")
    s.start("bus monitor", ["dbus-monitor", "--session",
                            "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                            "arg0='org.versefold.web'"], stdout=open(log, "wb"))

    def owners():
        with open(log, encoding="utf-8", errors="replace") as f:
            messages = re.split(r"^(?=\S)", f.read(), flags=re.M)
        new = []
        for m in messages:
            strings = re.findall(r'^\s+string "([^"]*)"', m, re.M)
            # The name, its old owner and its new one (empty when it is given up).
            if "member=NameOwnerChanged" in m and len(strings) == 3 and strings[2]:
                new.append(strings[2])
        return new

    return owners


def bus_name_owner():
    """The process id of the program that holds the application's name on the case's session
    bus, or None."""
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                        "string:org.versefold.web"], capture_output=True, timeout=10)
    found = re.search(rb"uint32 (\d+)", r.stdout)
    return int(found.group(1)) if r.returncode == 0 and found else None


def case_second_copy(s):
    """A second start while the first copy shows its window (minimised here): the first window
    is restored and the second copy ends, having shown and served nothing; closing the first
    window then ends the first copy."""
    base, p, opened, wid = start_window_program(s, session_bus=True)
    wait_own_page(base)
    wait_rendered(s, wid, "first-copy.png")
    s.x(["xdotool", "windowminimize", "--sync", wid])
    check(not windows_of(s, p.pid), "the window could not be minimised")

    second_base = s.program_dir(name="second")
    second, _, second_opened = s.start_program(second_base, with_display=True, session_bus=True,
                                               name="second", port_taken=True)
    status = wait_exit(second, 20, "the second copy goes on instead of handing over")
    check(status == 0, f"the second copy ended with status {status}")
    check(wait_until(lambda: windows_of(s, p.pid) == [wid], 10),
          "the first copy's window was not brought back")
    check(len(s.windows_named(TITLE)) == 1, f"windows: {s.windows_named(TITLE)}")
    wait_rendered(s, wid, "handed-over.png")
    with open(os.path.join(s.tmp, "second.err"), "rb") as f:
        said = f.read()
    check(said == b"", f"the second copy wrote {said!r}")
    check(read_lines(second_opened) == [], "the second copy opened the browser")
    wait_own_page(base)  # the first copy serves on
    close_and_expect_exit(s, wid, p)


def case_second_copy_no_bus(s):
    """Without a session bus the second copy shows a window of its own (the first copy's page
    in it); once the first copy is closed, the second serves, and its page loads."""
    base, p, opened, wid = start_window_program(s)
    wait_own_page(base)
    second_base = s.program_dir(name="second")
    second, _, _ = s.start_program(second_base, with_display=True, name="second", port_taken=True)
    check(wait_until(lambda: windows_of(s, second.pid), 30), "the second copy shows no window")
    second_wid = the_window_of(s, second.pid)
    close_and_expect_exit(s, wid, p)
    check(wait_until(lambda: page_of(second_base), 20),
          "the second copy does not serve once the first has ended")
    close_and_expect_exit(s, second_wid, second)


def case_notice(s):
    """A copy that cannot have the address (another program listens there) says so in a
    desktop notification through GIO, with a display (the window shows) and without one (the
    browser case): the notification service on the case's session bus is sent the title and
    the reason."""
    # The service holds org.gtk.Notifications too, as GNOME Shell does, and loses what comes
    # through it: the notice must go through the freedesktop.org interface.
    record = start_notification_service(s)
    other = socket.socket()
    other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    other.bind(("127.0.0.1", PORT))
    other.listen(8)
    try:
        s.start_display()
        for name, with_display in (("windowed", True), ("windowless", False)):
            base = s.program_dir(name=name)
            before = len(read_lines(record))
            p, _, _ = s.start_program(base, with_display=with_display, session_bus=True, name=name,
                                      port_taken=True)
            check(wait_until(lambda: len(read_lines(record)) >= before + 3, 20),
                  f"no notification came ({name}): {read_lines(record)}")
            app, summary, body = read_lines(record)[before:before + 3]
            check(summary == TITLE, f"the notification's title is {summary!r}")
            check("не смогла открыть адрес http://127.0.0.1:5050" in body and "5050" in body,
                  f"the notification says {body!r}")
            if with_display:
                wid = find_window(s, TITLE)
                close_and_expect_exit(s, wid, p)
            else:
                wait_exit(p, 20, "the windowless copy does not end though it cannot serve")
    finally:
        other.close()


def page_of(base):
    """Whether the port serves the page of the program started in `base`."""
    try:
        with urllib.request.urlopen(ADDRESS + "/", timeout=5) as r:
            return f'value="{os.path.join(base, "output")}"' in r.read().decode("utf-8", "replace")
    except OSError:
        return False


def web_processes(pid):
    """The web processes that the process `pid` started to show its pages."""
    return [int(w) for w in subprocess.run(["pgrep", "-P", str(pid), "WebKitWebProces"],
                                           capture_output=True).stdout.split()]


def end_web_processes(pid):
    """Kills the web processes of `pid`; gives the ones it killed."""
    web = web_processes(pid)
    check(web, "no web process was found")
    for w in web:
        os.kill(w, signal.SIGKILL)
    return web


def case_web_process_crash(s):
    """The web process that shows the page killed while a converter runs: the program lives on,
    the window shows the page again in a new web process, the run goes on to its end and writes
    its file, which the page then lists; closing the window ends the program with 0."""
    base, p, opened, wid = start_window_program(s, converter=GO_CONVERTER)
    wait_own_page(base)
    wait_rendered(s, wid, "before-crash.png")
    converter = start_run(base, "Grace")
    killed = end_web_processes(p.pid)
    check(wait_until(lambda: set(web_processes(p.pid)) - set(killed), 10),
          "no new web process shows the page after the first one was killed")
    check(p.poll() is None, f"the program ended ({p.poll()}) with its page's web process")
    wait_rendered(s, wid, "after-crash.png")
    check(alive(converter), "the converter was stopped with the web process")
    open(os.path.join(base, "go"), "w").close()
    written = os.path.join(base, "output", "Grace.txt")
    check(wait_until(lambda: os.path.exists(written), 20), "the run did not write its file")
    check(wait_until(lambda: not alive(converter), 20), "the converter did not end")
    with urllib.request.urlopen(ADDRESS + "/", timeout=30) as r:
        check("Grace.txt" in r.read().decode("utf-8", "replace"), "the page does not list the run's file")
    check(p.poll() is None, "the program ended after the run")
    check(b"window failed" not in s.program_stderr(), f"the program wrote {s.program_stderr()!r}")
    check(read_lines(opened) == [], "the browser was opened")
    close_and_expect_exit(s, wid, p)


# A page with a form that tells the test server, once the window's notice has come above the
# form (or after three seconds without it), what the notice says.
RELOAD_PAGE = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>t</title></head><body>
<div id="main-grid"><form><input name="query"></form></div>
<script>
addEventListener("load", function () {
  var tries = 0;
  (function look() {
    var notice = document.getElementById("reloaded-notice");
    var grid = document.getElementById("main-grid");
    if (!notice && ++tries < 30) return setTimeout(look, 100);
    var above = !!notice && !!(notice.compareDocumentPosition(grid) & Node.DOCUMENT_POSITION_FOLLOWING);
    fetch("/seen?" + encodeURIComponent(JSON.stringify({
      notice: notice ? notice.textContent : null, above: above,
      role: notice ? notice.getAttribute("role") : null})));
  })();
});
</script></body></html>
"""


def case_web_process_module(s):
    """The module on a test page whose web process is killed: the page is loaded again, with
    the window's Russian notice above its form; the third end within a minute shows the
    window's own notice instead, whose focused "Повторить" loads the page again."""
    s.start_display()
    page = PageServer(lambda path: (200, {"Content-Type": "text/html; charset=utf-8"}, RELOAD_PAGE.encode()))
    try:
        _, opened = s.stub_opener()
        env = s.desktop_env(with_display=True)
        child = s.start("module", [sys.executable, "-c", MODULE_CHILD,
                                   os.path.join(s.build_dir, s.module), "module test window",
                                   page.url, os.path.join(s.tmp, "bin", "xdg-open")],
                        env=env, stdout=subprocess.PIPE)
        wid = find_window(s, "module test window")

        def reports():
            return [json.loads(urllib.parse.unquote(p.split("?", 1)[1]))
                    for p in page.paths if p.startswith("/seen?")]

        check(wait_until(lambda: reports(), 30), "the test page did not load")
        check(reports()[0]["notice"] is None, f"a notice on the first load: {reports()[0]}")
        for n in (1, 2):
            killed = end_web_processes(child.pid)
            check(wait_until(lambda: len(reports()) == n + 1, 30),
                  f"the page was not loaded again after its web process ended ({n}): {page.paths}")
            seen = reports()[-1]
            check(seen["notice"] and seen["notice"].startswith("Страницу пришлось загрузить заново"),
                  f"the page loaded again says {seen}")
            check(seen["above"] and seen["role"] == "alert", f"the notice is not an alert above the form: {seen}")
            check(child.poll() is None, "the module returned after its web process ended")
        s.screenshot("module-reloaded.png", wid)

        # The third end within a minute: no load of its own; "Повторить", focused, loads it.
        asked = len(page.paths)
        end_web_processes(child.pid)

        def dark_notice():
            # The test page is white; the window's own notice is dark, like the program's page.
            path, colours = s.screenshot("module-keeps-ending.png", wid)
            return colours > 5 and mean_brightness(path, wid, s) < 0.3

        check(wait_until(dark_notice, 20, 0.5), "the window does not show its own notice")
        check(len(page.paths) == asked, f"the page was loaded again by itself: {page.paths[asked:]}")
        s.x(["xdotool", "windowactivate", "--sync", wid])
        s.x(["xdotool", "key", "--clearmodifiers", "Return"])
        check(wait_until(lambda: len(page.paths) > asked, 10),
              "Enter on the window's notice did not load the page again")
        close_like_a_window_manager(s, wid)
        out, _ = child.communicate(timeout=10)
        check(out.decode().split(maxsplit=1)[:1] == ["0"], f"the module returned {out!r}")
    finally:
        page.stop()


def browser_case(s, with_display, with_module, broken_module=False, module_file=None,
                 says=b""):
    """The browser opened in the window's place. `says`: what standard error holds (the
    reason a module beside the program could not be used), or nothing at all."""
    if with_display:
        s.start_display()
    base = s.program_dir(with_module=with_module, broken_module=broken_module,
                         module_file=module_file)
    p, started, opened = s.start_program(base, with_display=with_display)
    check(wait_until(lambda: read_lines(opened), 10), "the browser was not opened")
    waited = time.monotonic() - started
    check(read_lines(opened) == [ADDRESS], f"the opener got {read_lines(opened)}")
    check(waited >= 0.9, f"the browser was opened after {waited:.2f} s, not after about a second")
    check(p.poll() is None, "the program ended after opening the browser")
    wait_own_page(base)  # it still serves after opening the browser
    if with_display:
        check(not s.windows_named(TITLE), "a window was shown")
    if says:
        check(b"cannot be used" in s.program_stderr() and says in s.program_stderr(),
              f"the program wrote {s.program_stderr()!r}, not why its module cannot be used")
    else:
        check(s.program_stderr() == b"", f"the program wrote {s.program_stderr()!r}")
    check(s.program_stdout() == b"", f"the program wrote {s.program_stdout()!r}")


def case_no_display(s):
    browser_case(s, with_display=False, with_module=True)


def case_no_module(s):
    browser_case(s, with_display=True, with_module=False)


def case_broken_module(s):
    browser_case(s, with_display=True, with_module=True, broken_module=True,
                 says=b"file too short")


def case_unresolved_module(s):
    check(s.unresolved_module and os.path.exists(s.unresolved_module),
          "no module with an unresolved symbol was given (--unresolved-module)")
    browser_case(s, with_display=True, with_module=True, module_file=s.unresolved_module,
                 says=b"vf_window_kit_that_is_not_installed")


def case_entryless_module(s):
    check(s.entryless_module and os.path.exists(s.entryless_module),
          "no library without the window entry was given (--entryless-module)")
    browser_case(s, with_display=True, with_module=True, module_file=s.entryless_module,
                 says=b"versefold_window_run")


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
<a id="long" href="/files/long">a long Cyrillic name</a>
<a id="blank" href="http://example.invalid/support" target="_blank">new browsing context</a>
<button id="open" onclick="window.open('https://example.invalid/popup')">window.open</button>
<a id="away" href="OTHER/away">other origin</a>
<a id="redirect" href="/redirect">redirect to the other origin</a>
<script>window.addEventListener("load", () => fetch("/ready"));</script>
</body></html>
"""


class PageServer:
    """A small HTTP server on a free port that records the paths asked for."""

    def __init__(self, routes, port=0):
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

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


MODULE_CHILD = r"""
import ctypes, sys
class Args(ctypes.Structure):
    _fields_ = [("title", ctypes.c_char_p), ("address", ctypes.c_char_p),
                ("opener", ctypes.c_char_p), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
                ("output_dir", ctypes.c_char_p), ("not_serving", ctypes.c_char_p)]
module = ctypes.CDLL(sys.argv[1])
run = module.versefold_window_run
run.restype = ctypes.c_int
run.argtypes = [ctypes.POINTER(Args), ctypes.c_char_p, ctypes.c_size_t]
args = Args(sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4].encode(), 1180, 860, 920, 700, None)
error = ctypes.create_string_buffer(1024)
status = run(ctypes.byref(args), error, len(error))
print(status, error.value.decode(), flush=True)
"""


# A Cyrillic title of 130 characters: 260 bytes with ".pro", more than a file name may have.
LONG_NAME = "Благодать" * 14 + "Аминь" + ".pro"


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
        if path == "/files/long":
            return 200, {"Content-Type": "application/octet-stream",
                         "Content-Disposition": "attachment; filename*=UTF-8''" +
                         urllib.parse.quote(LONG_NAME)}, b"LONG"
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
        click(3 * 120 + 60)
        check(wait_until(lambda: "http://example.invalid/support" in read_lines(opened), 5),
              f"the target=_blank link was not opened in the browser: {read_lines(opened)}")
        click(4 * 120 + 60)
        check(wait_until(lambda: "https://example.invalid/popup" in read_lines(opened), 5),
              f"window.open was not opened in the browser: {read_lines(opened)}")
        check(len(s.windows_named("module test window")) == 1, "a second window was made")
        click(5 * 120 + 60)
        click(6 * 120 + 60)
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
        # A name longer than the folder takes is shortened, keeping its extension, and saved;
        # the second time under a number, shortened as much more as that needs.
        for _ in range(2):
            before = set(os.listdir(downloads))
            click(340)
            check(wait_until(lambda: set(os.listdir(downloads)) - before and not any(
                n.endswith(".wkdownload") for n in os.listdir(downloads)), 10),
                  f"the long name was not saved: {sorted(os.listdir(downloads))}")
            (long_saved,) = set(os.listdir(downloads)) - before
            check(long_saved.endswith(".pro") and long_saved.startswith("Благодать"),
                  f"the long name was saved as {long_saved!r}")
            check(len(long_saved.encode()) <= 255 - len(".wkdownload"), f"{long_saved!r} is too long")
        time.sleep(0.5)

        def content(name):
            with open(os.path.join(downloads, name)) as f:
                return f.read()

        check(content("song.pro") == "OLD", "an existing download was overwritten")
        check(content("song (1).pro") == "SONG" and content("song (2).pro") == "SONG",
              "a download's content differs")
        check(content("notes.txt") == "NOTES", "the text attachment's content differs")
        longs = sorted(n for n in os.listdir(downloads) if n.startswith("Благодать"))
        check(len(longs) == 2 and all(content(n) == "LONG" for n in longs), f"long names: {longs}")
        check(sorted(set(os.listdir(downloads)) - set(longs)) ==
              ["notes.txt", "song (1).pro", "song (2).pro", "song.pro"],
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


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def mean_brightness(path, wid, s):
    g = s.geometry(wid)
    out = subprocess.run(["convert", path, "-crop", f"{g['WIDTH']}x{g['HEIGHT']}+{g['X']}+{g['Y']}",
                          "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, timeout=30).stdout
    return float(out or b"1")


def icon_blueness(s, wid):
    """How much bluer than red the opaque pixels of the window's first icon are on average
    (0..255), or None without an icon."""
    out = s.x(["xprop", "-id", wid, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"]).decode()
    if "=" not in out:
        return None
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    if len(values) < 2:
        return None
    w, h = values[0], values[1]
    pixels = [p for p in values[2:2 + w * h] if (p >> 24) & 0xFF > 200]
    if not pixels:
        return None
    return sum(((p & 0xFF) - ((p >> 16) & 0xFF)) for p in pixels) / len(pixels)


def case_refused(s):
    """The module on an address where nothing listens: its own Russian page, dark like the
    program's, whose focused "Повторить" loads the address again once a server answers there.
    The window carries the program's icon."""
    s.start_display()
    port = free_port()
    env = s.desktop_env(with_display=True)
    icons = os.path.join(env["XDG_DATA_HOME"], "icons", "hicolor", "scalable", "apps")
    os.makedirs(icons)
    shutil.copy(os.path.join(ROOT, "src", "window", "versefold-web.svg"), icons)
    _, opened = s.stub_opener()
    child = s.start("module", [sys.executable, "-c", MODULE_CHILD, os.path.join(s.build_dir, s.module),
                               "module test window", f"http://127.0.0.1:{port}",
                               os.path.join(s.tmp, "bin", "xdg-open")], env=env, stdout=subprocess.PIPE)
    wid = find_window(s, "module test window")
    path = None
    # The icon installed beside the menu entry, blue, not GTK's generic one, which is grey.
    blue = icon_blueness(s, wid)
    check(blue is not None and blue > 40, f"the window's icon is not the program's (blue {blue})")

    def dark_page():
        nonlocal path
        path, colours = s.screenshot("window-refused.png", wid)
        return colours > 5 and mean_brightness(path, wid, s) < 0.3

    check(wait_until(dark_page, 20, 0.5),
          f"the window does not show its own dark refusal page (screenshot {path}, brightness "
          f"{mean_brightness(path, wid, s):.2f}; WebKit's own page is light)")

    page = PageServer(lambda p: (200, {"Content-Type": "text/html; charset=utf-8"},
                                 b"<!doctype html><title>t</title><body style='background:#fff'>answer"), port)
    try:
        s.x(["xdotool", "windowactivate", "--sync", wid])
        s.x(["xdotool", "key", "--clearmodifiers", "Return"])
        check(wait_until(lambda: "/" in page.paths, 10),
              f"Enter on the refusal page did not try the address again: {page.paths}")
        close_like_a_window_manager(s, wid)
        out, _ = child.communicate(timeout=10)
        check(out.decode().split(maxsplit=1)[:1] == ["0"], f"the module returned {out!r}")
    finally:
        page.stop()


# ---- the window as a screen reader reads it ----

# Stands in for the converter: runs until the file "release" appears beside it, so that a case
# reads the window while the run is under way for as long as it needs.
HELD_CONVERTER = """#!/usr/bin/env python3
import os, time
here = os.path.dirname(os.path.abspath(__file__))
for _ in range(1200):
    if os.path.exists(os.path.join(here, "release")):
        break
    time.sleep(0.05)
print("Готово")
"""


# What the page says when Escape stops waiting for a run (src/web/page.js).
RUN_GOES_ON = ("Страница больше не ждёт ответа, но конвертер продолжает работу: когда он закончит, "
               "его файл будет в списке «Последние файлы» (нажмите «Сбросить», чтобы обновить "
               "страницу). Лог этого запуска здесь не появится.")


def pyatspi_python():
    """A Python with Debian's pyatspi: this one, or the system's (the tests' may be another)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.access(python, os.X_OK) and subprocess.run(
                [python, "-c", "import pyatspi"], capture_output=True).returncode == 0:
            return python
    raise Failure("pyatspi is not installed (python3-pyatspi; scripts/setup.sh --test installs it)")


class AccessibleTree:
    """The program's accessible tree as AT-SPI gives it to a screen reader, read by
    accessible_tree.py on the session bus of `env`."""

    def __init__(self, s, env, application):
        self.reader = s.start("atspi-reader", [pyatspi_python(), os.path.join(HERE, "accessible_tree.py"),
                                              application], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)

    def ask(self, command):
        self.reader.stdin.write(command.encode() + b"\n")
        self.reader.stdin.flush()
        line = self.reader.stdout.readline()
        check(line, "the AT-SPI reader ended")
        return json.loads(line)

    def read(self):
        return self.ask("tree")

    def events(self):
        """The events a reader presents that the program sent since the last call."""
        return self.ask("events")

    def wait(self, predicate, what, timeout=30):
        """The first true value that `predicate` gives for a tree read from now on."""
        last = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            last = self.read()
            if last is not None:
                found = predicate(last)
                if found:
                    return found
            time.sleep(0.2)
        raise Failure(f"{what}: not in the accessible tree within {timeout} s; it reads:\n" +
                      outline(last))


def objects(root):
    """Every object of a tree, in reading order, each with the list of its ancestors."""
    stack = [(root, [])]
    while stack:
        node, above = stack.pop()
        yield node, above
        for child in reversed(node["children"]):
            stack.append((child, above + [node]))


def find(root, role, name=None):
    return [n for n, _ in objects(root) if n["role"] == role and (name is None or n["name"] == name)]


def one(root, role, name=None):
    found = find(root, role, name)
    return found[0] if len(found) == 1 else None


def focused(root):
    """The innermost focused object, or None."""
    found = [n for n, _ in objects(root) if "focused" in n["states"]]
    return found[-1] if found else None


def said(node):
    """What a reader says of an object: its role, name and description."""
    return node and (node["role"], node["name"], node["description"])


def all_text(node):
    """An object's text, without the line break that WebKit ends a block's text with."""
    return (node["text"] or "").strip()


def outline(root, depth=0):
    if root is None:
        return "(nothing)"
    marks = [st for st in root["states"] if st in ("focused", "expanded", "expandable", "showing")]
    line = "  " * depth + f"{root['role']} {root['name']!r} {root['description']!r} {marks}" + \
        (f" {root['text'][:60]!r}" if root["text"] else "") + "\n"
    return line + "".join(outline(c, depth + 1) for c in root["children"])


def case_screen_reader(s):
    """The program's window read over AT-SPI, on the session bus that the case runs under, where
    the accessibility bus starts: the pop-up triggers as expandable buttons whose state follows them;
    a run's start and its outcome as the focused log's description; the open route's message
    focused, named by its text; a refusal's description; the download bar named in Russian with
    a named close button, reached one button per Tab."""
    s.start_display()
    base = s.program_dir()
    with open(os.path.join(base, "versefold_propresenter_mvp.py"), "w") as f:
        f.write(HELD_CONVERTER)
    os.makedirs(os.path.join(base, "output"))
    with open(os.path.join(base, "output", "Песня.pro"), "w") as f:
        f.write("presentation")
    env = accessibility_env(s)
    p, _, _ = s.start_program(base, with_display=True, session_bus=True, accessibility=True)
    wid = find_window(s, TITLE)
    wait_own_page(base)
    ax = AccessibleTree(s, env, "versefold-web")
    s.x(["xdotool", "windowactivate", "--sync", wid])

    def key(*names):
        s.x(["xdotool", "key", "--clearmodifiers", *names])

    def click(node):
        x, y, w, h = node["extents"]
        s.x(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])

    page = ax.wait(lambda t: one(t, "document web", TITLE) and one(t, "link", "Скачать: Песня.pro") and t,
                   "the page")

    # The triggers: expandable push buttons, expanded exactly while their pop-up is open.
    names = ("Открыть настройки", "Показать инструкцию")
    check(all(b and "expandable" in b["states"] for b in (one(page, "push button", n) for n in names)),
          "the pop-up triggers are not expandable push buttons:\n" + outline(page))

    def expect_triggers(states, what):
        ax.wait(lambda t: [(b := one(t, "push button", n)) is not None and "expanded" in b["states"]
                           for n in names] == states, f"the triggers expanded {states} {what}", 10)

    expect_triggers([False, False], "at load")
    click(one(page, "push button", "Открыть настройки"))
    expect_triggers([True, False], "after a click on the gear")
    click(one(page, "push button", "Показать инструкцию"))
    expect_triggers([False, True], "after a click on the info trigger")
    key("Escape")
    expect_triggers([False, False], "after Escape")

    # A run: its start as the description of the log, which takes the focus, the same while the
    # panel counts, with nothing live but the status, which stays empty (WebKit passes on no live
    # region's change); its end as the focused log's description.
    click(one(page, "entry", "Название песни"))
    key("B", "l", "a", "g", "o", "d", "a", "t", "Return")

    def counting(t):
        log, status = one(t, "landmark", "Лог"), one(t, "status bar")
        m = log and status and re.fullmatch(r"Конвертер работает… (\d+) с", all_text(log))
        return m and (int(m.group(1)), t, status)

    first = ax.wait(counting, "the panel counting the run's seconds")
    later = ax.wait(lambda t: (c := counting(t)) and c[0] >= first[0] + 2 and c,
                    "the count two seconds on")
    for seconds, t, status in (first, later):
        check(said(focused(t)) == ("landmark", "Лог", "Конвертер работает…"),
              f"at {seconds} s the focus is on {said(focused(t))}")
        check(status["attributes"].get("live") == "polite" and all_text(status) == "",
              f"at {seconds} s the status says {all_text(status)!r} ({status['attributes']})")
        lives = [n for n, _ in objects(t) if n["attributes"].get("live") or n["attributes"].get("container-live")]
        check(lives == [status], f"at {seconds} s these are live: {[said(n) for n in lives]}")
    open(os.path.join(base, "release"), "w").close()
    # The log keeps the focus through the run: the answer is there once it says something else.
    done = ax.wait(lambda t: (f := focused(t)) and f["role"] == "landmark" and
                   said(f)[2] != "Конвертер работает…" and t, "the answer's focus", 60)
    check(said(focused(done)) == ("landmark", "Лог", "Конвертер завершил работу, код выхода: 0"),
          f"after the run the focus is on {said(focused(done))}")

    # "Открыть": the message that the page comes back with has the focus, and Tab goes on
    # from it.
    click(one(done, "link", "Открыть: Песня.pro"))
    back = ax.wait(lambda t: (f := focused(t)) and "Открываю" in all_text(f) and t,
                   "the focused open message")
    check(said(focused(back)) == ("notification", "Открываю: Песня.pro", ""),
          f"the focus is on {said(focused(back))} {all_text(focused(back))!r}")
    key("Tab")
    ax.wait(lambda t: said(focused(t)) == ("push button", "Открыть настройки", ""),
            "Tab from the message to the gear")

    # A refusal: the song title, focused, is described by the refusal's text.
    click(one(back, "push button", "Создать презентацию"))
    refused = ax.wait(lambda t: (f := focused(t)) and f["role"] == "entry" and f["description"] and t,
                      "the refused title's description")
    check(said(focused(refused)) == ("entry", "Название песни", "Укажи название песни"),
          f"after the refusal the focus is on {said(focused(refused))}")

    # Without the bar, Tab from the page's last link comes round to its first element.
    for keys, role, name in (("Tab", "entry", "Исполнитель"), ("Tab", "push button", "Создать презентацию"),
                             ("Tab", "link", "Сбросить"), ("Tab", "landmark", "Лог"),
                             ("Tab", "link", "Скачать: Песня.pro"), ("Tab", "link", "Открыть: Песня.pro"),
                             ("Tab", "push button", "Показать инструкцию")):
        key(keys)
        ax.wait(lambda t: (said(focused(t)) or ())[:2] == (role, name), f"{keys} to {name!r}", 10)

    # "Скачать": the bar that says where the file went, named in Russian, with its close button
    # named; Tab from the page's last link reaches its buttons one at a time.
    click(one(refused, "link", "Скачать: Песня.pro"))
    shown = ax.wait(lambda t: (b := find(t, "info bar")) and "showing" in b[0]["states"] and t,
                    "the download bar")
    s.screenshot("window-download-bar.png", wid)
    (bar,) = find(shown, "info bar")
    buttons = [b["name"] for b in find(bar, "push button")]
    check((bar["name"], sorted(buttons)) == ("Загрузка файла", ["Закрыть", "Открыть папку"]),
          f"the download bar reads:\n{outline(bar)}")
    key("Tab")
    ax.wait(lambda t: said(focused(t)) == ("link", "Открыть: Песня.pro", ""), "Tab to the last link")
    for name in ("Открыть папку", "Закрыть"):
        key("Tab")
        reached = ax.wait(lambda t: (f := focused(t)) and f["role"] == "push button" and t,
                          f"Tab to {name!r}")
        check(said(focused(reached))[:2] == ("push button", name),
              f"one Tab on from the last link focused {said(focused(reached))}, not {name!r}")
    # On into the page, and back, one step a press: Tab from the bar's last button reaches the
    # page's first element, Shift+Tab from there the bar again and then the page's last link.
    for keys, role, name in (("Tab", "push button", "Показать инструкцию"),
                             ("shift+Tab", "push button", "Закрыть"),
                             ("shift+Tab", "push button", "Открыть папку"),
                             ("shift+Tab", "link", "Открыть: Песня.pro")):
        before = focused(ax.read())
        key(keys)
        reached = ax.wait(lambda t: (f := focused(t)) and f != before and f["role"] in ("push button", "link")
                          and t, f"{keys} to {name!r}")
        check(said(focused(reached))[:2] == (role, name),
              f"{keys} focused {said(focused(reached))}, not {name!r}")

    # "Скачать" reached by Tab and pressed with Enter while the bar still shows the download
    # before: the bar is shown anew with the new file, which is what a reader says of it.
    key("shift+Tab")
    ax.wait(lambda t: said(focused(t)) == ("link", "Скачать: Песня.pro", ""), "Shift+Tab to Скачать")
    ax.events()
    key("Return")
    again = ax.wait(lambda t: (b := find(t, "info bar")) and (lab := find(b[0], "label")) and
                    "Песня (1).pro" in lab[0]["name"] and t, "the bar with the second download")
    barrier = ax.events()
    shown = [e for e in barrier if e["type"] == "object:state-changed:showing" and e["detail1"] == 1
             and e["role"] == "info bar"]
    check([e["name"] for e in shown] == ["Загрузка файла"],
          "the second download's bar was not shown anew; a reader was sent: " +
          repr([(e["type"], e["detail1"], e["role"], e["name"]) for e in barrier]))
    (label,) = find(find(again, "info bar")[0], "label")
    check(label["name"].startswith("Файл сохранён: ") and label["name"].endswith("Песня (1).pro"),
          f"the bar reads {label['name']!r}")

    # Escape during a run: the notice that the converter goes on takes the focus, named by its
    # text, since WebKitGTK passes no live region on and a focus back on the song title, where
    # the caret was, is not read again.
    os.remove(os.path.join(base, "release"))
    click(one(again, "entry", "Название песни"))
    key("B", "l", "a", "g", "o", "d", "a", "t", "Return")
    ax.wait(counting, "the second run's count")
    ax.events()
    key("Escape")
    ax.wait(lambda t: (f := focused(t)) and f["role"] == "notification" and t, "the focused notice")
    told = [e for e in ax.events() if e["type"] == "object:state-changed:focused" and e["detail1"] == 1]
    check([said(e) for e in told][-1:] == [("notification", RUN_GOES_ON, "")],
          f"Escape during a run focused {[said(e) for e in told]}")
    s.screenshot("window-run-goes-on.png", wid)
    open(os.path.join(base, "release"), "w").close()
    close_and_expect_exit(s, wid, p)


def accessibility_env(s):
    """The case's environment, with the accessibility bus that the session bus starts given the
    case's own runtime folder: its socket is the case's own, not one under the user's home that
    cases side by side would share."""
    env = s.desktop_env(with_display=True, session_bus=True)
    r = subprocess.run(["dbus-update-activation-environment"] +
                       [f"{k}={env[k]}" for k in ("XDG_RUNTIME_DIR", "HOME", "DISPLAY")],
                       env=env, capture_output=True, timeout=20)
    check(r.returncode == 0, f"dbus-update-activation-environment failed: {r.stderr.decode()}")
    return env


class HangUpListener:
    """Another program on the page's port that accepts each connection and closes it at once,
    without an answer: WebKit's "Connection terminated unexpectedly"."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", PORT))
        self.sock.listen(16)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.close()

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.thread.join(5)


def case_address_taken(s):
    """Another program holds the page's address and answers no page: the window's own page says
    that the address is taken by another program and what to do, with no English line; once
    that program has gone, the copy has the address and "Повторить" brings its page."""
    s.start_display()
    base = s.program_dir()
    env = accessibility_env(s)
    other = HangUpListener()
    try:
        p, _, _ = s.start_program(base, with_display=True, session_bus=True, accessibility=True,
                                  port_taken=True)
        wid = find_window(s, TITLE)
        ax = AccessibleTree(s, env, "versefold-web")
        # The page's script puts the focus on "Повторить" after the page is drawn; the tree is
        # read again until the focus is somewhere, so that a tree read in between does not count.
        page = ax.wait(lambda t: (d := find(t, "document web")) and d[0]["name"] == "Адрес занят"
                       and focused(t) is not None and t,
                       "the window's own page for a taken address, with the focus in it")
        s.screenshot("window-address-taken.png", wid)
        words = " ".join(all_text(n) for n, _ in objects(page) if n["role"] in ("heading", "paragraph"))
        check("Адрес занят другой программой" in words and
              f"Адрес {ADDRESS} занят другой программой" in words and "Повторить" in words,
              f"the page reads {words!r}")
        check("не отвечает" not in words and "запустите её снова" not in words,
              f"the page gives the advice for a program that was closed: {words!r}")
        english = re.findall(r"[A-Za-z]{3,}", words.replace(ADDRESS, ""))
        check(not english, f"the page has English words {english}: {words!r}")
        check(said(focused(page))[:2] == ("link", "Повторить"),
              f"the focus is on {said(focused(page))}")
    finally:
        other.close()
    # The copy tries the address every second; "Повторить" then brings its own page.
    check(wait_until(lambda: page_of(base), 15), "the copy did not take the address once it was free")
    s.x(["xdotool", "windowactivate", "--sync", wid])
    s.x(["xdotool", "key", "--clearmodifiers", "Return"])
    ax.wait(lambda t: one(t, "document web", TITLE), "the program's page after «Повторить»")
    close_and_expect_exit(s, wid, p)


# ---- the installed program ----

# The user that the installed program runs as: not root, owning the prefix it is installed in.
USER_ID = 65534
SKIP = 77
ROOT = os.path.dirname(os.path.dirname(HERE))
CONVERTER = "versefold_propresenter_mvp.py"


def as_user(argv):
    return ["setpriv", f"--reuid={USER_ID}", f"--regid={USER_ID}", "--clear-groups", "--"] + argv


def require_root():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("skipped: starting the installed program as another user needs root and setpriv")
        sys.exit(SKIP)


def user_python():
    """A Python that the other user may run (the tests' own may lie in root's home)."""
    return "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


def chown_tree(path):
    for d, dirs, files in os.walk(path):
        for name in [d] + [os.path.join(d, n) for n in dirs + files]:
            os.lchown(name, USER_ID, USER_ID)


def tree(root):
    """Every file and link under `root`, by path relative to it."""
    found = set()
    for d, dirs, files in os.walk(root):
        for name in files + [n for n in dirs if os.path.islink(os.path.join(d, n))]:
            found.add(os.path.relpath(os.path.join(d, name), root))
    return found


def entry_keys(path, wanted="[Desktop Entry]"):
    """The keys of one group of a desktop entry ([Desktop Entry] unless told), their values
    unescaped."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == wanted and "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                out, i = [], 0
                while i < len(v):
                    if v[i] == "\\" and i + 1 < len(v):
                        out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(v[i + 1], v[i + 1]))
                        i += 2
                    else:
                        out.append(v[i])
                        i += 1
                keys[k.strip()] = "".join(out)
    return keys


def exec_argv(value):
    """An Exec value split into its arguments as a desktop does: quoted arguments, backslash
    escapes inside quotes, %% for a percent sign."""
    args, cur, quoted, started, i = [], [], False, False, 0
    while i < len(value):
        c = value[i]
        if quoted and c == "\\" and i + 1 < len(value):
            cur.append(value[i + 1])
            i += 1
        elif c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if cur or started:
                args.append("".join(cur))
            cur, started = [], False
        elif c == "%" and value[i + 1:i + 2] == "%":
            cur.append("%")
            i += 1
        else:
            check(c != "%", f"a field code in Exec: {value!r}")
            cur.append(c)
        i += 1
    check(not quoted, f"an unclosed quote in Exec: {value!r}")
    if cur or started:
        args.append("".join(cur))
    return args


OPEN_OUTPUT = "Открыть папку с презентациями"


def check_entry(path, program, open_output):
    """A valid entry named TITLE whose Exec is the argument vector `program` and whose action
    "Открыть папку с презентациями" runs `open_output`; gives the program's argument vector."""
    r = subprocess.run(["desktop-file-validate", path], capture_output=True, timeout=30)
    check(r.returncode == 0 and not r.stdout.strip(),
          f"desktop-file-validate on {path}: {r.stdout.decode()}{r.stderr.decode()}")
    keys = entry_keys(path)
    check(keys.get("Name") == TITLE, f"the desktop entry is not named {TITLE}: {keys}")
    check(keys.get("Icon") == "versefold-web", f"the entry's icon is {keys.get('Icon')!r}")
    argv = exec_argv(keys.get("Exec", ""))
    check(argv == program, f"the entry's Exec starts {argv}, not {program}")
    check(keys.get("Actions") == "open-output;", f"the entry's actions are {keys.get('Actions')!r}")
    action = entry_keys(path, "[Desktop Action open-output]")
    check(action.get("Name") == OPEN_OUTPUT, f"the action is named {action.get('Name')!r}")
    opens = exec_argv(action.get("Exec", ""))
    check(opens == open_output, f"the action runs {opens}, not {open_output}")
    return argv


class Install:
    """scripts/install.sh run for a user whose data folder is PREFIX/share, PREFIX holding a
    space; the build installed is the tests' own."""

    def __init__(self, s):
        self.s = s
        self.prefix = os.path.join(os.path.realpath(s.tmp), "user prefix")
        self.app = os.path.join(self.prefix, "lib", "versefold-web")
        self.program = os.path.join(self.prefix, "bin", "versefold-web")
        self.entry = os.path.join(self.prefix, "share", "applications", "versefold-web.desktop")
        self.converter = os.path.join(self.app, CONVERTER)

    def env(self):
        env = dict(os.environ)
        env.pop("SUDO_USER", None)  # the tests under sudo install as root, for root's tree
        env.update({"HOME": os.path.join(self.s.tmp, "installer-home"),
                    "XDG_DATA_HOME": os.path.join(self.prefix, "share"),
                    "VERSEFOLD_BUILD_DIR": self.s.build_dir})
        return env

    def run(self, script, *args, user=False, expect=0, cwd=None, env=None):
        argv = ["bash", os.path.join(ROOT, "scripts", script)] + list(args)
        r = subprocess.run(as_user(argv) if user else argv, env=dict(self.env(), **(env or {})),
                           capture_output=True, timeout=300, cwd=cwd)
        out = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
        check(r.returncode == expect, f"{script} {' '.join(args)} ended with {r.returncode}:\n{out}")
        return out


def start_installed(s, with_display):
    """Installs for USER_ID and starts the installed program as that user through the desktop
    entry's Exec line, from the user's home, as a menu does."""
    require_root()
    os.chmod(s.tmp, 0o755)
    inst = Install(s)
    inst.run("install.sh")
    argv = check_entry(inst.entry, [inst.program], ["xdg-open", os.path.join(inst.app, "output")])
    chown_tree(inst.prefix)

    refuse_taken_port()
    bin_dir, opened = s.stub_opener()
    env = s.desktop_env(with_display)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    open(opened, "w").close()
    for path in (env["HOME"], env["XDG_RUNTIME_DIR"], opened):
        chown_tree(path) if os.path.isdir(path) else os.chown(path, USER_ID, USER_ID)
    out = open(os.path.join(s.tmp, "program.out"), "wb")
    err = open(os.path.join(s.tmp, "program.err"), "wb")
    s.logs.append(("program stderr", err.name))
    p = subprocess.Popen(as_user(argv), cwd=env["HOME"], env=env, stdin=subprocess.DEVNULL,
                         stdout=out, stderr=err, start_new_session=True)
    s.procs.append(p)
    return inst, p, opened, env


# A client that asks the page as the program's own user: the program answers only the clients
# of the user it runs as. Prints the status, a newline and the body.
CLIENT = r"""
import sys, urllib.error, urllib.request
url, body = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None
req = urllib.request.Request(url, data=body.encode() if body is not None else None,
    headers={"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {})
try:
    with urllib.request.urlopen(req, timeout=60) as r:
        status, text = r.status, r.read()
except urllib.error.HTTPError as e:
    status, text = e.code, e.read()
sys.stdout.buffer.write(str(status).encode() + b"\n" + text)
"""


def fetch_as_user(path, form=None):
    argv = [user_python(), "-c", CLIENT, ADDRESS + path]
    if form is not None:
        argv.append(urllib.parse.urlencode(form))
    r = subprocess.run(as_user(argv), capture_output=True, timeout=90)
    check(r.returncode == 0, f"the client failed: {r.stderr.decode(errors='replace')}")
    status, _, body = r.stdout.partition(b"\n")
    return int(status), body.decode("utf-8", "replace")


def check_serves_and_runs(inst):
    """The installed program has made its output folder in the app folder, serves the page and
    runs the demo converter of the app folder, all as its user."""
    output = os.path.join(inst.app, "output")
    check(wait_until(lambda: port_open(PORT), 10), "the installed program does not listen")
    check(os.path.isdir(output), f"no output folder in the app folder: {sorted(os.listdir(inst.app))}")
    check(os.stat(output).st_uid == USER_ID, "the output folder is not the user's")
    status, page = fetch_as_user("/")
    check(status == 200, f"GET / answered {status}")
    check(f'value="{output}"' in page, f"the page's output folder is not {output}")
    status, page = fetch_as_user("/run", {"query": "Аллилуйя", "output_dir": output, "show_log": "on"})
    check(status == 200, f"POST /run answered {status}")
    log = page[page.find("<pre"):page.find("</pre>")] if "<pre" in page else page[-3000:]
    check("[exit code: 0]" in page, f"the run did not end with exit code 0: {log}")
    check(f"под тем же именем: {inst.converter}" in page,
          "the demo converter does not say where the real one goes")
    made = os.path.join(output, "Аллилуйя.demo.txt")
    check(os.path.isfile(made) and os.stat(made).st_uid == USER_ID,
          f"the demo converter wrote no file of the user's: {os.listdir(output)}")


def case_installed_no_display(s):
    inst, p, opened, _ = start_installed(s, with_display=False)
    check_serves_and_runs(inst)
    check(wait_until(lambda: read_lines(opened), 10), "the browser was not opened")
    check(read_lines(opened) == [ADDRESS], f"the opener got {read_lines(opened)}")
    check(p.poll() is None, "the installed program ended")
    check(s.program_stderr() == b"", f"the program wrote {s.program_stderr()!r}")


def case_installed_window(s):
    require_root()
    s.start_display()
    inst, p, opened, _ = start_installed(s, with_display=True)
    wid = find_window(s, TITLE)
    check_serves_and_runs(inst)
    wait_rendered(s, wid, "installed-window.png")
    close_and_expect_exit(s, wid, p)
    check(read_lines(opened) == [], "the browser was opened as well")


def case_install(s):
    inst = Install(s)
    # What the user had before: kept by the install and by the uninstall.
    theirs = {"bin/other-tool", "share/applications/other.desktop"}
    for rel in theirs:
        os.makedirs(os.path.dirname(os.path.join(inst.prefix, rel)), exist_ok=True)
        open(os.path.join(inst.prefix, rel), "w").close()

    # Run through sudo, the install would put root's files into root's home: it refuses, saying
    # how to run it, and puts nothing down.
    if os.geteuid() == 0:
        for script in ("install.sh", "uninstall.sh"):
            out = inst.run(script, env={"SUDO_USER": "someone"}, expect=1)
            check("without sudo" in out, f"{script} under sudo does not say how to run it:\n{out}")
        check(not os.path.exists(inst.app), "the install under sudo put something down")

    out = inst.run("install.sh")
    output = os.path.join(inst.app, "output")
    for place in (inst.app, output, inst.entry):
        check(place in out, f"the install does not say where {place} is:\n{out}")
    # The presentations' folder is what the user looks for afterwards: said last, made already.
    check(output in "".join(out.strip().splitlines()[-2:]),
          f"the install's last lines do not say where the output folder is:\n{out}")
    check(os.path.isdir(output), "the install did not make the output folder")
    module = ["lib/versefold-web/" + s.module] if os.path.exists(
        os.path.join(s.build_dir, s.module)) else []
    ours = {"bin/versefold-web", "lib/versefold-web/versefold-web",
            "share/applications/versefold-web.desktop",
            "share/icons/hicolor/scalable/apps/versefold-web.svg",
            "lib/versefold-web/installed-files.txt"} | set(module)
    converter = "lib/versefold-web/" + CONVERTER
    check(tree(inst.prefix) == theirs | ours | {converter},
          f"installed: {sorted(tree(inst.prefix) - theirs)}")
    # A relative link, so that the prefix can move; the program reads its folder through it.
    check(os.readlink(inst.program) == "../lib/versefold-web/versefold-web",
          f"bin/versefold-web links to {os.readlink(inst.program)}")
    check_entry(inst.entry, [inst.program], ["xdg-open", output])
    with open(os.path.join(inst.prefix, "share/icons/hicolor/scalable/apps/versefold-web.svg")) as f:
        check("<svg" in f.read(), "the icon is not an SVG")
    with open(os.path.join(ROOT, "examples", CONVERTER), "rb") as f:
        demo = f.read()
    with open(inst.converter, "rb") as f:
        check(f.read() == demo, "the app folder's converter is not the demo")

    # The real converter replaces the demo, saying so; another one never replaces it. A relative
    # path is the caller's: one that exists only in the repository is not taken from there.
    real = os.path.join(s.tmp, "real.py")
    with open(real, "w") as f:
        f.write("print('настоящий')\n")
    out = inst.run("install.sh", "--converter", "README.md", cwd=s.tmp, expect=1)
    check("no readable converter at README.md" in out, f"README.md was not refused:\n{out}")
    out = inst.run("install.sh", "--converter", "./real.py", cwd=s.tmp)
    check("the demo converter was replaced by " + real in out, f"the install does not say so:\n{out}")
    # The same converter again, as a repeated install or an update does: not another one.
    inst.run("install.sh", "--converter", real)
    with open(inst.converter) as f:
        check(f.read() == "print('настоящий')\n", "installing the same converter again changed it")
    other = os.path.join(s.tmp, "other.py")
    with open(other, "w") as f:
        f.write("print('другой')\n")
    out = inst.run("install.sh", "--converter", other, expect=1)
    check("it is kept" in out, f"the refusal does not say the converter is kept:\n{out}")
    with open(inst.converter) as f:
        check(f.read() == "print('настоящий')\n", "the real converter was replaced")

    # The program's first start makes the output folder; the user's files land there.
    open(os.path.join(inst.app, "output", "song.pro"), "w").close()
    with open(os.path.join(inst.app, "installed-files.txt")) as f:
        listed = {line.split(" ", 1)[1] for line in f.read().splitlines() if line.startswith("file ")}
    check(listed == {os.path.join(inst.prefix, rel) for rel in ours - {"lib/versefold-web/installed-files.txt"}},
          f"the install lists {sorted(listed)}")
    # A list that names a file outside the prefix (edited, or left by an install elsewhere):
    # the uninstall removes only what lies in its prefix.
    outside = os.path.join(s.tmp, "outside", "keep-me.txt")
    os.makedirs(os.path.dirname(outside))
    with open(outside, "w") as f:
        f.write("not the install's\n")
    with open(os.path.join(inst.app, "installed-files.txt"), "a") as f:
        f.write(f"file {outside}\n")
    out = inst.run("uninstall.sh")
    check(os.path.exists(outside), f"the uninstall removed {outside}, outside its prefix")
    check(tree(inst.prefix) == theirs | {converter, "lib/versefold-web/output/song.pro"},
          f"after the uninstall: {sorted(tree(inst.prefix))}")
    for kept in (os.path.join(inst.app, "output"), inst.converter):
        check(kept in out, f"the uninstall does not say that {kept} is kept:\n{out}")
    check("rm " not in out, f"the uninstall suggests a removal that takes the user's files:\n{out}")
    check(not os.path.exists(os.path.join(inst.prefix, "share", "icons")),
          "the icon folders that the install made are left")

    # A prefix that the user may not write is refused before anything is put there.
    system = os.path.join(s.tmp, "system")
    os.makedirs(system)
    os.chmod(s.tmp, 0o755)
    # The scripts are run from a copy that the other user can read: the clone may lie in a
    # folder of root's own, such as /root, which no other account may enter.
    scripts = os.path.join(s.tmp, "copy", "scripts")
    os.makedirs(scripts)
    for name in ("install.sh", "install_paths.sh"):
        shutil.copy(os.path.join(ROOT, "scripts", name), scripts)
    os.chmod(os.path.join(s.tmp, "copy"), 0o755)
    os.chmod(scripts, 0o755)
    argv = ["bash", os.path.join(scripts, "install.sh")]
    r = subprocess.run(as_user(argv) if os.geteuid() == 0 else argv,
                       env=dict(inst.env(), XDG_DATA_HOME=os.path.join(system, "share")),
                       capture_output=True, timeout=60)
    check(r.returncode != 0 and b"cannot install into " + system.encode() in r.stderr,
          f"an unwritable prefix was not refused: {r.returncode} {r.stderr.decode()}")
    check(os.listdir(system) == [], f"something was put into the refused prefix: {os.listdir(system)}")

    package_case(s)


PACKAGE_EXEC = ["sh", "-c", 'exec "$HOME/.local/bin/versefold-web"']
PACKAGE_OPEN_OUTPUT = ["sh", "-c", 'exec xdg-open "$HOME/.local/lib/versefold-web/output"']
PACKAGE_FILES = {"bin/versefold-web", "lib/versefold-web/versefold-web",
                 "lib/versefold-web/installed-files.txt",
                 "share/applications/versefold-web.desktop",
                 "share/icons/hicolor/scalable/apps/versefold-web.svg"}


def make_package(s):
    """`cpack` of the tests' build into a folder of its own; gives the .tar.gz's path."""
    folder = os.path.join(s.tmp, "package")
    cpack = os.path.join(os.path.dirname(s.cmake), "cpack")
    r = subprocess.run([cpack if os.path.isabs(cpack) else "cpack", "--config", os.path.join(s.build_dir, "CPackConfig.cmake"),
                        "-B", folder], capture_output=True, timeout=300)
    check(r.returncode == 0, f"cpack failed: {r.stdout.decode()}{r.stderr.decode()}")
    tgz = [f for f in os.listdir(folder) if f.endswith(".tar.gz")]
    check(len(tgz) == 1, f"cpack made {os.listdir(folder)}")
    return os.path.join(folder, tgz[0])


def package_case(s):
    """`cpack`: a .tar.gz of the app folder with its install list, an empty output folder, the
    link, the entry and the icon, without a converter, which unpacks over an installed one and
    leaves its converter alone."""
    package = make_package(s)
    local = os.path.join(s.tmp, "unpacked", ".local")
    os.makedirs(os.path.join(local, "lib", "versefold-web"))
    with open(os.path.join(local, "lib", "versefold-web", CONVERTER), "w") as f:
        f.write("real\n")
    subprocess.run(["tar", "-xzf", package, "-C", local], check=True)
    module = ["lib/versefold-web/" + s.module] if os.path.exists(
        os.path.join(s.build_dir, s.module)) else []
    check(tree(local) == PACKAGE_FILES | {"lib/versefold-web/" + CONVERTER} | set(module),
          f"unpacked: {sorted(tree(local))}")
    check(os.path.isdir(os.path.join(local, "lib", "versefold-web", "output")),
          "the package has no output folder for the menu's action to open")
    with open(os.path.join(local, "lib", "versefold-web", CONVERTER)) as f:
        check(f.read() == "real\n", "unpacking replaced the converter")
    check(os.readlink(os.path.join(local, "bin", "versefold-web")) ==
          "../lib/versefold-web/versefold-web", "the package's link is not relative")
    # Unpacked into ~/.local, whose path it cannot know: the entry reaches the program through
    # $HOME, since ~/.local/bin may not be on PATH yet; a TryExec would hide it from the menu.
    entry = os.path.join(local, "share", "applications", "versefold-web.desktop")
    check_entry(entry, PACKAGE_EXEC, PACKAGE_OPEN_OUTPUT)
    check("TryExec" not in entry_keys(entry), "the package's entry has a TryExec")


def case_installed_package(s):
    """The package unpacked by a user into ~/.local, with ~/.local/bin not on PATH: the menu
    entry starts the program and its action opens the output folder; scripts/uninstall.sh
    removes what the package listed and keeps the user's presentations."""
    require_root()
    os.chmod(s.tmp, 0o755)
    package = make_package(s)
    os.chmod(os.path.dirname(package), 0o755)
    os.chmod(package, 0o644)
    bin_dir, opened = s.stub_opener()
    env = s.desktop_env(with_display=False)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    home = env["HOME"]
    local = os.path.join(home, ".local")
    check(local + "/bin" not in env["PATH"].split(os.pathsep), "~/.local/bin is on PATH")
    open(opened, "w").close()
    for path in (home, env["XDG_RUNTIME_DIR"], opened):
        chown_tree(path) if os.path.isdir(path) else os.chown(path, USER_ID, USER_ID)

    def as_the_user(argv, **kw):
        return subprocess.run(as_user(argv), env=env, cwd=home, capture_output=True, timeout=60,
                              **kw)

    r = as_the_user(["sh", "-c", 'mkdir -p "$HOME/.local" && tar -xzf "$1" -C "$HOME/.local"',
                     "sh", package])
    check(r.returncode == 0, f"the user could not unpack the package: {r.stderr.decode()}")
    app = os.path.join(local, "lib", "versefold-web")
    output = os.path.join(app, "output")
    entry = os.path.join(local, "share", "applications", "versefold-web.desktop")
    argv = check_entry(entry, PACKAGE_EXEC, PACKAGE_OPEN_OUTPUT)

    # The action, before the program ever ran.
    r = as_the_user(exec_argv(entry_keys(entry, "[Desktop Action open-output]")["Exec"]))
    check(r.returncode == 0, f"the action failed: {r.stderr.decode()}")
    check(read_lines(opened) == [output], f"the action opened {read_lines(opened)}, not {output}")

    refuse_taken_port()
    err = open(os.path.join(s.tmp, "program.err"), "wb")
    s.logs.append(("program stderr", err.name))
    p = subprocess.Popen(as_user(argv), cwd=home, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    s.procs.append(p)
    check(wait_until(lambda: port_open(PORT), 10), "the unpacked program does not listen")
    status, page = fetch_as_user("/")
    check(status == 200 and f'value="{output}"' in page,
          f"GET / answered {status} without the output folder {output}")
    os.killpg(p.pid, signal.SIGKILL)
    p.wait(timeout=10)

    # A presentation of the user's and a converter put in by hand stay; the rest goes.
    for name, text in ((os.path.join(output, "song.pro"), "song"), (os.path.join(app, CONVERTER), "real")):
        r = as_the_user(["sh", "-c", 'printf "%s" "$2" > "$1"', "sh", name, text])
        check(r.returncode == 0, f"could not write {name}: {r.stderr.decode()}")
    scripts = readable_uninstall(s)
    r = as_the_user(["bash", os.path.join(scripts, "uninstall.sh")])
    out = r.stdout.decode() + r.stderr.decode()
    check(r.returncode == 0, f"the uninstall of the package failed:\n{out}")
    check(tree(local) == {"lib/versefold-web/" + CONVERTER, "lib/versefold-web/output/song.pro"},
          f"after the uninstall: {sorted(tree(local))}")
    check(output in out and "rm " not in out, f"the uninstall's last words:\n{out}")


def case_install_data_home(s):
    """An $XDG_DATA_HOME that is not PREFIX/share (~/.data): the menu entry and the icon go into
    it, where the desktop looks, the app folder and the link into ~/.local; the user's program
    starts from that entry, and the uninstall takes all of it back."""
    require_root()
    os.chmod(s.tmp, 0o755)
    home = os.path.join(s.tmp, "data-home")
    data = os.path.join(home, ".data")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=data + "/", VERSEFOLD_BUILD_DIR=s.build_dir)
    r = subprocess.run(["bash", os.path.join(ROOT, "scripts", "install.sh")], env=env,
                       capture_output=True, timeout=300)
    out = r.stdout.decode() + r.stderr.decode()
    check(r.returncode == 0, f"install.sh failed:\n{out}")
    module = {"lib/versefold-web/" + s.module} if os.path.exists(
        os.path.join(s.build_dir, s.module)) else set()
    app = os.path.join(home, ".local", "lib", "versefold-web")
    check(tree(home) == {".data/applications/versefold-web.desktop",
                         ".data/icons/hicolor/scalable/apps/versefold-web.svg",
                         ".local/bin/versefold-web", ".local/lib/versefold-web/versefold-web",
                         ".local/lib/versefold-web/installed-files.txt",
                         ".local/lib/versefold-web/" + CONVERTER}
          | {".local/" + m for m in module}, f"installed: {sorted(tree(home))}")
    entry = os.path.join(data, "applications", "versefold-web.desktop")
    check(entry in out, f"the install does not say where the entry is:\n{out}")
    program = os.path.join(home, ".local", "bin", "versefold-web")
    argv = check_entry(entry, [program], ["xdg-open", os.path.join(app, "output")])

    # Started by the user from that entry, as a menu does: by its name through gtk-launch,
    # which looks for it in $XDG_DATA_HOME/applications, where gtk-launch is installed. It
    # serves from its app folder.
    chown_tree(home)
    refuse_taken_port()
    launcher = shutil.which("gtk-launch")
    if launcher:
        s.start_display()
    desk = s.desktop_env(with_display=bool(launcher))
    desk.update(HOME=home, XDG_DATA_HOME=data)
    bin_dir, _ = s.stub_opener()
    desk["PATH"] = bin_dir + os.pathsep + desk.get("PATH", "")
    chown_tree(desk["XDG_RUNTIME_DIR"])
    chown_tree(bin_dir)
    if launcher:
        # The program inherits gtk-launch's streams: a file, not a pipe that it would hold.
        log = os.path.join(s.tmp, "gtk-launch.log")
        with open(log, "wb") as f:
            r = subprocess.run(as_user([launcher, "versefold-web"]), cwd=home, env=desk,
                               stdin=subprocess.DEVNULL, stdout=f, stderr=f, timeout=60)
        s.logs.append(("gtk-launch and the program", log))
        check(r.returncode == 0, f"gtk-launch versefold-web failed: {open(log).read()}")
        # Started by the desktop, not as our child: ended by its file, should the case fail.
        s.cleanups.append(lambda: kill_running(os.path.join(app, "versefold-web")))
    else:
        print("gtk-launch is not installed: the entry's Exec is run instead")
        s.procs.append(subprocess.Popen(as_user(argv), cwd=home, env=desk,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True))
    check(wait_until(lambda: port_open(PORT), 20), "the installed program does not listen")
    status, page = fetch_as_user("/")
    check(status == 200 and f'value="{os.path.join(app, "output")}"' in page,
          f"GET / answered {status} from another folder")
    if launcher:
        # Not our child: it ends when its window is closed.
        close_like_a_window_manager(s, find_window(s, TITLE))
    else:
        os.killpg(s.procs[-1].pid, signal.SIGKILL)
    wait_port_free()

    scripts = readable_uninstall(s)
    r = subprocess.run(as_user(["bash", os.path.join(scripts, "uninstall.sh")]),
                       env=dict(desk, XDG_DATA_HOME=data + "/"), capture_output=True, timeout=60)
    out = r.stdout.decode() + r.stderr.decode()
    check(r.returncode == 0, f"the uninstall failed:\n{out}")
    check(tree(home) == {".local/lib/versefold-web/" + CONVERTER}, f"after the uninstall: {sorted(tree(home))}")
    check(not os.path.exists(data), "the data folder that the install made is left")


CASES = {
    "window": case_window,
    "close-during-run": case_close_during_run,
    "second-copy": case_second_copy,
    "second-copy-no-bus": case_second_copy_no_bus,
    "notice": case_notice,
    "no-display": case_no_display,
    "no-module": case_no_module,
    "broken-module": case_broken_module,
    "module-page": case_module_page,
    "refused": case_refused,
    "web-process-crash": case_web_process_crash,
    "web-process-module": case_web_process_module,
    "unresolved-module": case_unresolved_module,
    "entryless-module": case_entryless_module,
    "install": case_install,
    "installed-no-display": case_installed_no_display,
    "installed-window": case_installed_window,
    # The package, and a data folder of another name (daily use).
    "installed-package": case_installed_package,
    "install-data-home": case_install_data_home,
    "screen-reader": case_screen_reader,
    "address-taken": case_address_taken,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--module", default="versefold-window-gtk.so")
    ap.add_argument("--cmake", default="cmake")
    ap.add_argument("--unresolved-module")
    ap.add_argument("--entryless-module")
    ap.add_argument("--notification-service")
    a = ap.parse_args()
    s = Session(os.path.abspath(a.build_dir), a.module)
    s.cmake = a.cmake
    s.unresolved_module = a.unresolved_module
    s.entryless_module = a.entryless_module
    s.notification_service = a.notification_service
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
