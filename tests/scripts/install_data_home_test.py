#!/usr/bin/env python3
"""scripts/install.sh, then another install with $XDG_DATA_HOME moved elsewhere (not PREFIX/share,
so the prefix stays ~/.local), then scripts/uninstall.sh: the menu entry and icon of both
installs are removed, with the folders made for them, and the user's converter and output folder
are kept. The build installed is the one given (the tests' own).

  install_data_home_test.py BUILD_DIR"""

import os
import subprocess
import sys
import tempfile

from outcome import outcome

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENTRY = os.path.join("applications", "versefold-web.desktop")
ICON = os.path.join("icons", "hicolor", "scalable", "apps", "versefold-web.svg")


def run(script, home, data_home, build_dir):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=data_home, VERSEFOLD_BUILD_DIR=build_dir)
    env.pop("SUDO_USER", None)  # the test gives its own HOME; under sudo the scripts refuse
    r = subprocess.run(["bash", os.path.join(ROOT, "scripts", script)], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    return r.returncode, r.stdout + r.stderr


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    if sys.platform == "darwin":
        print("skipped: macOS has no menu entry or icon in a data folder")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as home:
        first, second = os.path.join(home, "data-first"), os.path.join(home, "data-second")
        for data_home in (first, second):
            status, said = run("install.sh", home, data_home, build_dir)
            if status != 0:
                failures.append(f"the install under {data_home} failed ({status}):\n{said[-2000:]}")
                return outcome("install-data-home", failures)
        for data_home in (first, second):
            for p in (ENTRY, ICON):
                if not os.path.exists(os.path.join(data_home, p)):
                    failures.append(f"the install did not put down {os.path.join(data_home, p)}")
        app = os.path.join(home, ".local", "lib", "versefold-web")
        status, said = run("uninstall.sh", home, second, build_dir)
        if status != 0:
            failures.append(f"the uninstall failed ({status}):\n{said[-2000:]}")
        for data_home in (first, second):
            for p in (ENTRY, ICON):
                if os.path.lexists(os.path.join(data_home, p)):
                    failures.append(f"the uninstall left {os.path.join(data_home, p)} behind")
            if os.path.exists(data_home):
                failures.append(f"the data folder the installs made is left: {data_home}")
        for kept in ("output", "versefold_propresenter_mvp.py"):
            if not os.path.lexists(os.path.join(app, kept)):
                failures.append(f"the uninstall removed the user's {kept}")
    return outcome("install-data-home", failures)


if __name__ == "__main__":
    sys.exit(main())
