#!/usr/bin/python3
# Reads and answers the message window (an alert) shown on the accessibility bus, as a
# screen reader sees it. "read": prints {"text": [...], "buttons": [...]} for the first one
# (the texts of its labels and the names of its buttons), or null when none is shown.
# "press BUTTON": presses that button of it; exits 1 when there is none.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find_alert():
    for app in children(Atspi.get_desktop(0)):
        for window in children(app):
            if window.get_role() == Atspi.Role.ALERT:
                return window
    return None


def walk(node, role):
    for child in children(node):
        if child.get_role() == role:
            yield child
        yield from walk(child, role)


def label_text(label):
    text = label.get_text_iface()
    return text.get_text(0, text.get_character_count()) if text else label.get_name()


def main():
    command = sys.argv[1]
    window = find_alert()
    if command == "read":
        if window is None:
            print("null")
            return 0
        texts = [label_text(label) for label in walk(window, Atspi.Role.LABEL)]
        buttons = [button.get_name() for button in walk(window, Atspi.Role.PUSH_BUTTON)]
        print(json.dumps({"text": [t for t in texts if t], "buttons": buttons}))
        return 0
    if command == "press" and window is not None:
        for button in walk(window, Atspi.Role.PUSH_BUTTON):
            if button.get_name() == sys.argv[2]:
                button.get_action_iface().do_action(0)
                return 0
    return 1


sys.exit(main())
