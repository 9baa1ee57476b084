#!/usr/bin/env python3
"""scripts/setup.sh's package step on Debian, against stand-ins for dpkg-query, apt-get and sudo
that report every package missing (or only one) and write as much as apt and dpkg do: one line
per step on success, the long step saying that it may take a few minutes and, run by another
account than root, the steps through sudo saying so; on a failure the end of apt's output and
the log that holds all of it."""

import os
import subprocess
import sys
import tempfile

from outcome import outcome

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOISE = 600  # about what dpkg wrote on a fresh machine

APT_GET = """#!/bin/sh
i=0
while [ $i -lt {noise} ]; do echo "Selecting previously unselected package $i ($*)"; i=$((i+1)); done
case "$*" in *install*) [ -e "$(dirname "$0")/fail-install" ] && {{ echo "E: Unable to locate package x" >&2; exit 100; }} ;; esac
exit 0
"""


# Every package missing, or only the one named by ONLY_MISSING (dpkg-query -W -f=... PACKAGE).
DPKG_QUERY = """#!/bin/sh
if [ -n "$ONLY_MISSING" ] && [ "$3" != "$ONLY_MISSING" ]; then printf 'install ok installed'; exit 0; fi
exit 1
"""


def run_setup(tmp, fail_install, only_missing="", uid=None):
    stubs = os.path.join(tmp, "bin")
    os.makedirs(stubs, exist_ok=True)
    scripts = {"dpkg-query": DPKG_QUERY, "sudo": '#!/bin/sh\nexec "$@"\n',
               "apt-get": APT_GET.format(noise=NOISE)}
    # Another account than root, as `id -u` says.
    id_stub = os.path.join(stubs, "id")
    if uid is not None:
        scripts["id"] = f'#!/bin/sh\n[ "$1" = -u ] && {{ echo {uid}; exit 0; }}\nexec /usr/bin/id "$@"\n'
    elif os.path.exists(id_stub):
        os.remove(id_stub)
    for name, text in scripts.items():
        with open(os.path.join(stubs, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(stubs, name), 0o755)
    marker = os.path.join(stubs, "fail-install")
    if fail_install:
        open(marker, "w").close()
    elif os.path.exists(marker):
        os.remove(marker)
    logs = os.path.join(tmp, "logs")
    os.makedirs(logs, exist_ok=True)
    env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], TMPDIR=logs,
               ONLY_MISSING=only_missing)
    r = subprocess.run(["bash", os.path.join(ROOT, "scripts", "setup.sh")], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return r, (r.stdout + r.stderr).decode(errors="replace").splitlines(), logs


def main():
    if sys.platform == "darwin":
        print("skipped: the set-up uses Homebrew on macOS")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        r, lines, logs = run_setup(tmp, fail_install=False)
        if r.returncode != 0 or len(lines) != 3:
            failures.append(f"a set-up that installs printed {len(lines)} lines (status "
                            f"{r.returncode}), not one per step:\n" + "\n".join(lines[:40]))
        [log] = os.listdir(logs) or [None]
        if log is None or os.path.join(logs, log) not in lines[-1]:
            failures.append(f"the last line does not name apt's log: {lines[-1:]}")
        install = [line for line in lines if line.startswith("setup: installing ")]
        if not install or "this may take a few minutes" not in install[0]:
            failures.append(f"the install's step does not say it may take a few minutes: {install}")
        if any("sudo" in line for line in lines):
            failures.append(f"run as root, the set-up speaks of sudo: {lines}")

        r, lines, logs = run_setup(tmp, fail_install=False, only_missing="cmake", uid=1000)
        steps = [line for line in lines if line.startswith(("setup: updating", "setup: installing"))]
        if len(steps) != 2 or not all("through sudo, which may ask for your password" in line
                                      for line in steps):
            failures.append(f"run by another account, the steps through sudo do not say so: {lines}")
        if not any(line.startswith("setup: installing 1 package,") and line.endswith(": cmake")
                   for line in lines):
            failures.append(f"one missing package is not named as one: {lines}")

        r, lines, logs = run_setup(tmp, fail_install=True)
        said = "\n".join(lines)
        new = [os.path.join(logs, f) for f in os.listdir(logs) if os.path.join(logs, f) in said]
        if r.returncode == 0:
            failures.append("a failed apt-get install was reported as success")
        elif not new or "E: Unable to locate package x" not in said or len(lines) > 30:
            failures.append("a failure does not show the end of apt's output and name its log "
                            f"in a few lines ({len(lines)}):\n" + said[-3000:])
        else:
            with open(new[0]) as f:
                kept = f.read()
            if kept.count("Selecting previously unselected package") != 2 * NOISE:
                failures.append(f"the log {new[0]} does not hold all of apt's output")
    return outcome("setup", failures)


if __name__ == "__main__":
    sys.exit(main())
