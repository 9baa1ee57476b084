#!/usr/bin/env python3
"""Fails unless the Info.plist that the program carries on macOS (the configured one, given) is
a property list that the Mac can read, with the keys the program relies on: its name for the
menus, the identifier that notifications and the single-instance activation go by, the
executable's name, and App Transport Security's leave for plain HTTP on the loopback; and, as
the app bundle's Contents/Info.plist, the name the Finder shows, that it is an application, its
icon, its version, its oldest macOS and its drawing at the screen's full resolution.

Usage: mac_info_plist.py <Info.plist> <window_module_abi.h>"""

import plistlib
import re
import sys


def problems_of(info, application_id):
    found = []
    name = info.get("CFBundleName", "")
    if not isinstance(name, str) or not 0 < len(name) <= 15:
        found.append(f"CFBundleName must be a name of 1 to 15 characters, not {name!r}")
    if info.get("CFBundleIdentifier") != application_id:
        found.append(f"CFBundleIdentifier is {info.get('CFBundleIdentifier')!r}, not the window "
                     f"module's VF_APPLICATION_ID {application_id!r}")
    if info.get("CFBundleExecutable") != "versefold-web":
        found.append("CFBundleExecutable does not name the program, versefold-web")
    if info.get("CFBundleDisplayName") != "Versefold → ProPresenter Web":
        found.append(f"CFBundleDisplayName is {info.get('CFBundleDisplayName')!r}, not the "
                     "application's title")
    if info.get("CFBundlePackageType") != "APPL":
        found.append("CFBundlePackageType is not APPL (an application)")
    if info.get("CFBundleIconFile") != "versefold-web.icns":
        found.append("CFBundleIconFile does not name versefold-web.icns")
    if not re.fullmatch(r"\d+(\.\d+){0,2}", str(info.get("CFBundleShortVersionString", ""))):
        found.append("CFBundleShortVersionString is not a version of one to three numbers")
    if not re.fullmatch(r"\d+\.\d+(\.\d+)?", str(info.get("LSMinimumSystemVersion", ""))):
        found.append("LSMinimumSystemVersion is not a macOS version")
    if info.get("NSHighResolutionCapable") is not True:
        found.append("NSHighResolutionCapable is not true (the window would be drawn blurred)")
    ats = info.get("NSAppTransportSecurity", {})
    if not isinstance(ats, dict) or ats.get("NSAllowsLocalNetworking") is not True:
        found.append("NSAppTransportSecurity lacks NSAllowsLocalNetworking = true")
    if "@" in plistlib.dumps(info).decode():
        found.append("a @VARIABLE@ was left unconfigured")
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        info = plistlib.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        application_id = re.search(r'^#define VF_APPLICATION_ID "([^"]+)"', f.read(), re.M).group(1)
    found = problems_of(info, application_id)
    for p in found:
        print(p)
    if not found:
        print(f"{sys.argv[1]}: the keys the Mac reads are there")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
