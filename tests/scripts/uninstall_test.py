#!/usr/bin/env python3
"""scripts/uninstall.sh against an install list that names more than the install put down:
what lies outside the prefix and the data folder, paths that climb out with "..", the user's
converter and output folder, a folder still holding files and a link whose target lies
elsewhere. Only what the install made is removed; nothing else is touched."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def write(path, text="x\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def main():
    with tempfile.TemporaryDirectory() as home:
        local = os.path.join(home, ".local")
        app = os.path.join(local, "lib", "versefold-web")
        data = os.path.join(local, "share")
        outside = os.path.join(home, "elsewhere")
        ours = [write(os.path.join(app, "versefold-web")), write(os.path.join(data, "applications",
                                                                               "versefold-web.desktop"))]
        relative = write(os.path.join(local, "bin", "versefold-web"))  # listed relative to the prefix
        target = write(os.path.join(outside, "target.txt"))
        link = os.path.join(app, "link")
        os.symlink(target, link)
        kept = {
            "outside the prefix": write(os.path.join(outside, "keep.txt")),
            "climbing out with ..": write(os.path.join(home, "climbed.txt")),
            "the prefix's neighbour": write(local + "-other", "neighbour\n"),
            "the converter": write(os.path.join(app, "versefold_propresenter_mvp.py")),
            "a presentation": write(os.path.join(app, "output", "song.pro")),
            "a link's target": target,
        }
        busy_dir = os.path.join(app, "plugins")
        kept["a file in a listed folder"] = write(os.path.join(busy_dir, "theirs.txt"))
        lines = [f"file {p}" for p in ours] + ["file bin/versefold-web", f"file {link}"]
        lines += [
            f"file {kept['outside the prefix']}",
            f"file {local}/lib/../../climbed.txt",
            f"file {local}-other",
            f"file {kept['the converter']}",
            f"file {os.path.join(app, 'output')}",
            f"file {kept['a presentation']}",
            f"dir {os.path.join(app, 'output')}",
            f"dir {busy_dir}",
            f"dir {outside}",
            f"dir {os.path.join(data, 'applications')}",
        ]
        write(os.path.join(app, "installed-files.txt"), "\n".join(lines) + "\n")
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        env.pop("SUDO_USER", None)  # the test gives its own HOME; under sudo the uninstall refuses
        r = subprocess.run(["bash", os.path.join(ROOT, "scripts", "uninstall.sh")], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, f"uninstall failed ({r.returncode}):\n{r.stdout}{r.stderr}")
        for p in ours + [relative, link, os.path.join(app, "installed-files.txt")]:
            check(not os.path.lexists(p), f"not removed: {p}")
        check(not os.path.exists(os.path.join(data, "applications")), "the emptied menu folder is left")
        for what, p in kept.items():
            check(os.path.exists(p), f"removed {what}: {p}")
        check(os.path.isdir(outside) and os.path.isdir(busy_dir), "a folder outside or not empty went")
        check(os.path.isdir(os.path.join(app, "output")), "the output folder went")
        check("Left in place" in r.stdout, f"the user is not told what is kept:\n{r.stdout}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
