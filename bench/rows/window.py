"""8. The native window's start under Xvfb against a minimal WebKitGTK program.
"""

import os
import select
import shutil
import subprocess
import time

from harness import (APP_TITLE, PORT, Program, Row, kv, med, record_pid, stop_proc, wait_port_free,
                     write_files)
from desktop_env import desktop_env  # on the path harness sets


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
