#!/usr/bin/python3
"""Reads and drives a program through the accessibility bus (AT-SPI), as a
screen reader does; tests/test_screen_reader.cpp runs it. Needs Debian's
python3-pyatspi; DBUS_SESSION_BUS_ADDRESS and DISPLAY name the session.
    screen_reader.py enable          say on the bus that a screen reader runs
    screen_reader.py listen APP      print what a reader hears from APP, a line
                                     an event, until ended: "listening" once
                                     ready, then "name ROLE: NAME" for a change
                                     of name and "shown ROLE: NAME" or "hidden
                                     ROLE: NAME" as something appears or goes
    screen_reader.py tree APP        print "ROLE: NAME" for each object of APP
                                     that is on the screen, "(hidden) ROLE: NAME"
                                     for each other one
    screen_reader.py press APP NAME  press the button or menu command called NAME
    screen_reader.py type APP NAME TEXT
                                     make TEXT the text of the entry called NAME
A missing APP or object ends with exit status 3."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402


def enable():
    # What a screen reader sets when it starts: toolkits then open their
    # accessibility bridge.
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1)


def application(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    sys.exit(3)


def said(obj):
    return "%s: %s" % (obj.getRoleName(), obj.name)


def objects(obj):
    yield obj
    for child in obj:
        if child is not None:
            yield from objects(child)


def find(app, name, roles):
    for obj in objects(app):
        if obj.name == name and obj.getRoleName() in roles:
            return obj
    sys.exit(3)


def listen(name):
    def heard(event):
        try:
            if event.host_application is None or event.host_application.name != name:
                return
            if event.type.startswith("object:property-change:accessible-name"):
                print("name " + said(event.source), flush=True)
            elif event.type.startswith("object:state-changed:showing"):
                print(("shown " if event.detail1 else "hidden ") + said(event.source), flush=True)
        except Exception:  # an object gone meanwhile
            pass

    pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name",
                                           "object:state-changed:showing")
    GLib.idle_add(lambda: print("listening", flush=True) and False)
    pyatspi.Registry.start()


def tree(name):
    for obj in objects(application(name)):
        shown = obj.getState().contains(pyatspi.STATE_SHOWING)
        print(("" if shown else "(hidden) ") + said(obj))


def main(argv):
    command = argv[1]
    if command == "enable":
        enable()
    elif command == "listen":
        listen(argv[2])
    elif command == "tree":
        tree(argv[2])
    elif command == "press":
        button = find(application(argv[2]), argv[3], ["push button", "menu item"])
        button.queryAction().doAction(0)
    elif command == "type":
        entry = find(application(argv[2]), argv[3], ["text", "password text"])
        entry.queryEditableText().setTextContents(argv[4])
    else:
        sys.exit("screen_reader: no command " + command)


if __name__ == "__main__":
    main(sys.argv)
