#!/usr/bin/python3
# What a screen reader is told, read through AT-SPI as one reads it.
#   atspi.py tree            the applications on the accessibility bus, as JSON: each object's
#                            role, name, description, states and children;
#   atspi.py listen TYPE...  one JSON line per event of the given types (and "ready" once
#                            listening), until standard input closes;
#   atspi.py press ROLE NAME runs the first action of the first object with that role and name;
#   atspi.py boxes ROLE NAME the boxes of the shown objects with that role and name, in
#                            their window's coordinates, as a JSON list of {x, y, width, height}.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

STATES = {
    "focusable": Atspi.StateType.FOCUSABLE,
    "focused": Atspi.StateType.FOCUSED,
    "showing": Atspi.StateType.SHOWING,
    "visible": Atspi.StateType.VISIBLE,
}
# A page's tree is deep; a walk this deep reaches every control and stops a loop.
MAX_DEPTH = 60


def describe(node):
    try:
        states = node.get_state_set()
        return {
            "role": node.get_role_name(),
            "name": node.get_name() or "",
            "description": node.get_description() or "",
            "states": [name for name, state in STATES.items() if states.contains(state)],
        }
    except GLib.Error as error:
        return {"role": "gone", "name": "", "description": str(error), "states": []}


def walk(node, depth):
    entry = describe(node)
    children = []
    if depth < MAX_DEPTH:
        try:
            count = node.get_child_count()
        except GLib.Error:
            count = 0
        for index in range(count):
            try:
                child = node.get_child_at_index(index)
            except GLib.Error:
                continue
            if child is not None:
                children.append(walk(child, depth + 1))
    entry["children"] = children
    return entry


def tree():
    desktop = Atspi.get_desktop(0)
    apps = []
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None:
            continue
        entry = walk(app, 0)
        try:
            entry["pid"] = app.get_process_id()
        except GLib.Error:
            entry["pid"] = 0
        apps.append(entry)
    json.dump(apps, sys.stdout)


def find(node, role, name, depth=0):
    entry = describe(node)
    if entry["role"] == role and entry["name"] == name:
        return node
    if depth >= MAX_DEPTH:
        return None
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        found = find(child, role, name, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def press(role, name):
    found = find(Atspi.get_desktop(0), role, name)
    if found is None:
        sys.exit(f"no {role} named {name}")
    found.do_action(0)


def all_found(node, role, name, found, depth=0):
    entry = describe(node)
    if entry["role"] == role and entry["name"] == name and "showing" in entry["states"]:
        found.append(node)
    if depth >= MAX_DEPTH:
        return found
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            all_found(child, role, name, found, depth + 1)
    return found


def boxes(role, name):
    found = all_found(Atspi.get_desktop(0), role, name, [])
    extents = [node.get_extents(Atspi.CoordType.WINDOW) for node in found]
    json.dump([{"x": box.x, "y": box.y, "width": box.width, "height": box.height} for box in extents], sys.stdout)


def listen(types):
    loop = GLib.MainLoop()

    def on_event(event):
        data = event.any_data
        source = describe(event.source) if event.source is not None else {}
        print(
            json.dumps(
                {
                    "type": event.type,
                    "detail1": event.detail1,
                    "data": data if isinstance(data, str) else None,
                    "role": source.get("role"),
                    "name": source.get("name"),
                }
            ),
            flush=True,
        )

    listener = Atspi.EventListener.new(on_event)
    for kind in types:
        listener.register(kind)

    def on_input(_channel, _condition):
        loop.quit()
        return False

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, on_input)
    print(json.dumps({"type": "ready"}), flush=True)
    loop.run()
    for kind in types:
        listener.deregister(kind)


if __name__ == "__main__":
    Atspi.init()
    if sys.argv[1] == "tree":
        tree()
    elif sys.argv[1] == "press":
        press(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "boxes":
        boxes(sys.argv[2], sys.argv[3])
    else:
        listen(sys.argv[2:])
