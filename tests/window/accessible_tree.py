#!/usr/bin/python3
"""Reads one application's accessible tree over AT-SPI, as a screen reader does, for the window
tests. Runs under the Python that has Debian's pyatspi (python3-pyatspi), with the session bus of
the application in its environment.

Usage: accessible_tree.py APPLICATION
For each line "tree" on standard input it writes one line of JSON to standard output: the
application's tree, each object as {role, name, description, states, attributes, text, extents,
children}, with extents [x, y, width, height] on the screen; null while no application of that
name is on the bus. For each line "events" it writes the events that a screen reader presents
which the application sent since the last such line (from the start: the first), as a JSON list
of {type, detail1, role, name, description, text}: a focus that moved, an object shown, a live
region's text. It ends at the end of its input.
"""

import json
import select
import sys

import pyatspi
from gi.repository import GLib

# What a reader speaks without being asked: the focus coming to an object, an object (an alert,
# an info bar) being shown, text put into a live region, an announcement.
EVENT_TYPES = ("object:state-changed:focused", "object:state-changed:showing",
               "object:text-changed:insert", "object:announcement")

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


def recorder(application, events):
    def record(event):
        try:
            if event.host_application is None or event.host_application.name != application:
                return
            source = event.source
            text = event.any_data if isinstance(event.any_data, str) else None
            events.append({"type": event.type, "detail1": event.detail1,
                           "role": source.getRoleName(), "name": source.name,
                           "description": source.description, "text": text})
        except Exception:  # an object that went away meanwhile
            pass
    return record


def main():
    application = sys.argv[1]
    events = []
    pyatspi.Registry.registerEventListener(recorder(application, events), *EVENT_TYPES)
    context = GLib.MainContext.default()
    while True:
        # Events come through the main context, which runs while no command waits.
        while not select.select([sys.stdin], [], [], 0.02)[0]:
            while context.iteration(False):
                pass
        line = sys.stdin.readline()
        if not line:
            return
        if line.strip() == "tree":
            print(json.dumps(tree(application), ensure_ascii=False), flush=True)
        elif line.strip() == "events":
            while context.iteration(False):
                pass
            print(json.dumps(events, ensure_ascii=False), flush=True)
            events.clear()


if __name__ == "__main__":
    main()
