#!/usr/bin/python3
"""Reads one application's accessible tree over AT-SPI, as a screen reader does, for the window
tests. Runs under the Python that has Debian's pyatspi (python3-pyatspi), with the session bus of
the application in its environment.

Usage: accessible_tree.py APPLICATION
For each line "tree" on standard input it writes one line of JSON to standard output: the
application's tree, each object as {role, name, description, states, attributes, text, extents,
children}, with extents [x, y, width, height] on the screen; null while no application of that
name is on the bus. It ends at the end of its input.
"""

import json
import sys

import pyatspi

TEXT_LIMIT = 2000


def node(acc):
    try:
        states = sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())
        attributes = dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
        out = {"role": acc.getRoleName(), "name": acc.name, "description": acc.description,
               "states": states, "attributes": attributes, "text": None, "extents": None,
               "children": []}
    except Exception as e:  # an object that went away while it was read
        return {"role": "gone", "name": str(e), "description": "", "states": [],
                "attributes": {}, "text": None, "extents": None, "children": []}
    try:
        text = acc.queryText()
        out["text"] = text.getText(0, min(text.characterCount, TEXT_LIMIT))
    except Exception:
        pass
    try:
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        out["extents"] = [e.x, e.y, e.width, e.height]
    except Exception:
        pass
    try:
        children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:  # the page was replaced while it was read
        children = []
    out["children"] = [node(child) for child in children if child is not None]
    return out


def tree(application):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == application:
            return node(app)
    return None


def main():
    application = sys.argv[1]
    for line in sys.stdin:
        if line.strip() == "tree":
            print(json.dumps(tree(application), ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
