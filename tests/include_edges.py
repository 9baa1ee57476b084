#!/usr/bin/env python3
"""Fails on any include under src/ that runs from one room to another along an edge the table
below does not allow, and on a room whose library in CMakeLists.txt links other rooms than the
table lists. Tests (src/**/*_test.cpp, tests/, fuzz/, bench/) may include every room and are
not read.

Usage: include_edges.py <source folder>"""

import pathlib
import re
import sys

# Room -> the rooms its sources may include: exactly the rooms below it. core and text stand
# side by side at the bottom, and platform, beside text, needs only core.
ALLOWED = {
    "core": set(),
    "text": set(),
    "platform": {"core"},
    "http": {"core", "text", "platform"},
    "files": {"core", "text", "platform", "http"},
    "web": {"core", "text", "platform", "http", "files"},
    "converter": {"core", "text", "platform", "http", "files", "web"},
    "app": {"core", "text", "platform", "http", "files", "web", "converter"},
    # The run-time-loaded window modules: the module interface in platform/ and nothing else.
    "window": {"platform"},
}

INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*"([^"]*)"', re.MULTILINE)
ROOM_LIBRARY = re.compile(r"^vf_room\(([^)]*)\)", re.MULTILINE)


def include_faults(src):
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".hpp", ".h", ".cpp", ".mm"} or path.stem.endswith("_test"):
            continue
        room = path.relative_to(src).parts[0]
        if room not in ALLOWED:
            faults.append(f"{path.relative_to(src)}: lies in no room of the table")
            continue
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            where = f"src/{path.relative_to(src)}:{line}"
            parts = target.split("/")
            if len(parts) < 2 or ".." in parts:
                faults.append(f'{where}: "{target}" does not name its room')
            elif parts[0] not in ALLOWED:
                faults.append(f'{where}: "{target}" names no room')
            elif parts[0] != room and parts[0] not in ALLOWED[room]:
                faults.append(f'{where}: {room} -> {parts[0]} ("{target}") is not an allowed edge')
    return faults


def library_faults(cmake_lists):
    faults = []
    seen = set()
    for match in ROOM_LIBRARY.finditer(cmake_lists.read_text(encoding="utf-8")):
        room, *words = match.group(1).split()
        below = set()
        if "BELOW" in words:
            for word in words[words.index("BELOW") + 1:]:
                if word == "SOURCES":
                    break
                below.add(word)
        seen.add(room)
        if room not in ALLOWED:
            faults.append(f"CMakeLists.txt: the library of {room} is not in the table")
        elif below != ALLOWED[room]:
            faults.append(f"CMakeLists.txt: {room} links {sorted(below)}, the table allows "
                          f"{sorted(ALLOWED[room])}")
    for room in sorted(set(ALLOWED) - seen - {"window"}):
        faults.append(f"CMakeLists.txt: {room} has no library of its own")
    return faults


def main():
    root = pathlib.Path(sys.argv[1])
    faults = include_faults(root / "src") + library_faults(root / "CMakeLists.txt")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include edge(s) or room libraries outside the table")
        return 1
    print("every include runs down an allowed edge")
    return 0


if __name__ == "__main__":
    sys.exit(main())
