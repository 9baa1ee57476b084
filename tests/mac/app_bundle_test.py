#!/usr/bin/env python3
"""The Mac's application bundle and its install, laid out on Linux by the same scripts:

- scripts/mac_app.sh: the bundle's tree, every key of its Info.plist (read with plistlib), the
  icon's sizes from 16 to 1024 pixels (as icnsutils' icns2png lists them), a second lay-out that
  replaces the first, and a refusal to replace a bundle that is not this program's;
- scripts/install.sh for Darwin (VERSEFOLD_INSTALL_FOR): the bundle in ~/Applications/Versefold
  Web with the output folder and the converter beside it, the link, the install list, the last
  lines naming where things are, --converter; then scripts/uninstall.sh removes what the list
  names and keeps the output folder and the converter.

  app_bundle_test.py SOURCE_DIR BUILD_DIR

Exits 77 ("skipped: ...") without rsvg-convert, png2icns or icns2png, or on a Mac (whose install
is the real thing)."""

import os
import platform
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import mac_info_plist  # noqa: E402

APP_NAME = "Versefold → ProPresenter Web.app"
CONVERTER = "versefold_propresenter_mvp.py"
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def tree(root):
    """Every file, link and folder under `root`, relative, folders ending in "/"."""
    found = set()
    for here, dirs, files in os.walk(root):
        rel = os.path.relpath(here, root)
        for d in dirs:
            found.add(os.path.normpath(os.path.join(rel, d)) + "/")
        for f in files:
            found.add(os.path.normpath(os.path.join(rel, f)))
    return found


def icon_sizes(icns):
    out = subprocess.run(["icns2png", "-l", icns], capture_output=True, text=True).stdout
    return sorted({int(w) for w, h in re.findall(r"'\w{4}' (\d+)x(\d+) 32-bit icon", out)
                   if w == h})


def lay_out(source, app, program, module, info_plist):
    return subprocess.run(["bash", os.path.join(source, "scripts", "mac_app.sh"), app, program,
                           module, info_plist,
                           os.path.join(source, "src", "window", "versefold-web.svg")],
                          capture_output=True, text=True, timeout=120)


def check_bundle_script(source, build, tmp, application_id):
    program = os.path.join(tmp, "stand-in-program")
    with open(program, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(program, 0o755)
    module = os.path.join(tmp, "stand-in-module.dylib")
    with open(module, "w") as f:
        f.write("module\n")
    app = os.path.join(tmp, "apps", APP_NAME)
    info_plist = os.path.join(build, "Info.plist")
    for attempt in ("first", "again"):
        r = lay_out(source, app, program, module, info_plist)
        check(r.returncode == 0, f"mac_app.sh ({attempt}) failed:\n{r.stdout}{r.stderr}")
    contents = os.path.join(app, "Contents")
    check(tree(app) == {"Contents/", "Contents/MacOS/", "Contents/Resources/", "Contents/Info.plist",
                        "Contents/PkgInfo", "Contents/MacOS/versefold-web",
                        "Contents/MacOS/versefold-window-cocoa.dylib",
                        "Contents/Resources/versefold-web.icns"},
          f"the bundle holds {sorted(tree(app))}")
    check(os.access(os.path.join(contents, "MacOS", "versefold-web"), os.X_OK),
          "the bundle's program is not executable")
    with open(os.path.join(contents, "PkgInfo")) as f:
        check(f.read() == "APPL????", "PkgInfo does not say APPL????")
    with open(os.path.join(contents, "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    for p in mac_info_plist.problems_of(info, application_id):
        check(False, f"the bundle's Info.plist: {p}")
    check(os.path.isfile(os.path.join(contents, "MacOS", info.get("CFBundleExecutable", "?"))),
          "CFBundleExecutable names no file in Contents/MacOS")
    check(os.path.isfile(os.path.join(contents, "Resources", info.get("CFBundleIconFile", "?"))),
          "CFBundleIconFile names no file in Contents/Resources")
    sizes = icon_sizes(os.path.join(contents, "Resources", "versefold-web.icns"))
    check(sizes == [16, 32, 128, 256, 512, 1024], f"the icon has the sizes {sizes}")
    # The lines that the install list is made of: every file, then every folder, deepest first.
    listed = r.stdout.splitlines()
    files = [l[5:] for l in listed if l.startswith("file ")]
    dirs = [l[4:] for l in listed if l.startswith("dir ")]
    check(len(files) + len(dirs) == len(listed), f"mac_app.sh printed other lines:\n{r.stdout}")
    check({os.path.relpath(p, app) for p in files} == {p for p in tree(app) if not p.endswith("/")},
          f"mac_app.sh lists the files {files}")
    check(dirs == sorted(dirs, reverse=True) and dirs[-1] == app,
          f"mac_app.sh lists the folders {dirs}")

    # Someone else's application of that name is not replaced.
    other = os.path.join(tmp, "other", APP_NAME)
    os.makedirs(os.path.join(other, "Contents"))
    with open(os.path.join(other, "Contents", "Info.plist"), "w") as f:
        f.write("<plist><dict><key>CFBundleIdentifier</key><string>com.example.other</string>"
                "</dict></plist>\n")
    r = lay_out(source, other, program, module, info_plist)
    check(r.returncode != 0 and "is not this program's bundle" in r.stderr,
          f"another application's bundle was not refused:\n{r.stdout}{r.stderr}")
    check(tree(other) == {"Contents/", "Contents/Info.plist"}, "another application's bundle changed")


def run_script(source, name, home, *args, expect=0, cwd=None):
    env = dict(os.environ, HOME=home, VERSEFOLD_INSTALL_FOR="Darwin",
               VERSEFOLD_BUILD_DIR=os.environ["VF_BUILD_DIR"])
    for v in ("XDG_DATA_HOME", "SUDO_USER"):
        env.pop(v, None)
    r = subprocess.run(["bash", os.path.join(source, "scripts", name), *args], env=env,
                       cwd=cwd or source, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=300)
    check(r.returncode == expect, f"{name} {' '.join(args)} gave {r.returncode}, not {expect}:\n"
                                  f"{r.stdout}{r.stderr}")
    return r.stdout + r.stderr


def check_install(source, tmp):
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    app_dir = os.path.join(home, "Applications", "Versefold Web")
    bundle = os.path.join(app_dir, APP_NAME)
    output = os.path.join(app_dir, "output")
    converter = os.path.join(app_dir, CONVERTER)
    link = os.path.join(home, ".local", "bin", "versefold-web")
    manifest = os.path.join(app_dir, "installed-files.txt")

    out = run_script(source, "install.sh", home)
    last = out.strip().splitlines()
    for place in (bundle, converter):
        check(place in out, f"the install does not say where {place} is:\n{out}")
    check(any(output in l for l in last[-2:]),
          f"the install's last lines do not name the output folder:\n{out}")
    check(any("Открыть папку с презентациями" in l for l in last[-2:]),
          f"the install's last lines do not name the Dock menu's item:\n{out}")
    check("menu entry" not in out, f"the Mac's install speaks of a menu entry:\n{out}")
    check(os.path.isdir(output), "the output folder was not made beside the application")
    with open(os.path.join(source, "examples", CONVERTER), "rb") as f, open(converter, "rb") as g:
        check(f.read() == g.read(), "the converter beside the application is not the demo")
    check(os.path.islink(link) and os.readlink(link) == os.path.join(bundle, "Contents", "MacOS",
                                                                    "versefold-web"),
          f"{link} does not link to the bundle's program")
    inside = tree(bundle)
    check({"Contents/Info.plist", "Contents/MacOS/versefold-web",
           "Contents/Resources/versefold-web.icns"} <= inside, f"the bundle holds {sorted(inside)}")
    check(not any("output" in p or CONVERTER in p for p in inside),
          "the output folder or the converter is inside the bundle")
    check(tree(app_dir) - {p for p in tree(app_dir) if p.startswith(APP_NAME + "/")} ==
          {"output/", CONVERTER, "installed-files.txt"},
          f"the app folder holds {sorted(tree(app_dir))}")
    with open(manifest) as f:
        lines = f.read().splitlines()
    listed_files = {l[5:] for l in lines if l.startswith("file ")}
    listed_dirs = [l[4:] for l in lines if l.startswith("dir ")]
    bundle_files = {os.path.join(bundle, p) for p in inside if not p.endswith("/")}
    check(listed_files == bundle_files | {link}, f"the install lists the files {sorted(listed_files)}")
    for d in (bundle, os.path.join(bundle, "Contents"), app_dir):
        check(d in listed_dirs, f"the install list lacks the folder {d}")
    check(listed_dirs.index(bundle) < listed_dirs.index(app_dir),
          "the install list names the app folder before the bundle in it")
    check(output not in listed_dirs and converter not in listed_files,
          "the install lists the user's output folder or converter")

    # --converter: the real converter replaces the demo, beside the application.
    real = os.path.join(tmp, "real.py")
    with open(real, "w") as f:
        f.write("print('настоящий')\n")
    out = run_script(source, "install.sh", home, "--converter", real)
    check(f"the demo converter was replaced by {real}" in out and converter in out,
          f"--converter does not say where the converter went:\n{out}")
    with open(converter) as f:
        check(f.read() == "print('настоящий')\n", "--converter did not put the converter there")

    # The uninstall removes the bundle and the link, and keeps what is the user's.
    with open(os.path.join(output, "song.pro"), "w") as f:
        f.write("song\n")
    out = run_script(source, "uninstall.sh", home)
    check(not os.path.lexists(bundle), f"the uninstall left the application:\n{out}")
    check(not os.path.lexists(link), "the uninstall left the link")
    check(not os.path.exists(manifest), "the uninstall left its list")
    check(os.path.isfile(os.path.join(output, "song.pro")) and os.path.isfile(converter),
          "the uninstall removed the output folder or the converter")
    check(output in out and converter in out, f"the uninstall does not say what it kept:\n{out}")
    check(tree(app_dir) == {"output/", "output/song.pro", CONVERTER},
          f"after the uninstall the app folder holds {sorted(tree(app_dir))}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, build = (os.path.abspath(a) for a in sys.argv[1:])
    if platform.system() == "Darwin":
        print("skipped: on a Mac the install itself lays out and signs the bundle")
        return 77
    for tool, package in (("rsvg-convert", "librsvg2-bin"), ("png2icns", "icnsutils"),
                          ("icns2png", "icnsutils")):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed ({package}: scripts/setup.sh --test)")
            return 77
    with open(os.path.join(source, "src", "platform", "window_module_abi.h")) as f:
        application_id = re.search(r'^#define VF_APPLICATION_ID "([^"]+)"', f.read(), re.M).group(1)
    os.environ["VF_BUILD_DIR"] = build
    with tempfile.TemporaryDirectory() as tmp:
        check_bundle_script(source, build, tmp, application_id)
        check_install(source, tmp)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("the bundle, its Info.plist, its icon, its install and its uninstall are as the Mac needs")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
