#!/usr/bin/env python3
"""What a screen reader sees, for the accessibility test.

  accessibility.py bus
      Starts the desktop's accessibility bus (at-spi-bus-launcher) for the
      session bus in DBUS_SESSION_BUS_ADDRESS, prints READY once it owns
      org.a11y.Bus there, and ends it when stdin closes.

  accessibility.py find PID ROLE=NAME...
      Reads the accessible tree of the application with process id PID over
      AT-SPI, as a screen reader does, until every ROLE=NAME pair (roles as
      AT-SPI's role constants: HEADING, PUSH_BUTTON) is in it, or 20 s pass.
      Prints every node it saw ("role: name") and exits 0 when all were found.
      (The constants, not the role names: AT-SPI renamed some of those, "push
      button" is "button" in newer releases.)
"""

import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def serve_bus():
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"])
    loop = GLib.MainLoop()

    def appeared(*_):
        print("READY", flush=True)

    Gio.bus_watch_name(Gio.BusType.SESSION, "org.a11y.Bus", Gio.BusNameWatcherFlags.NONE,
                       appeared, None)

    def stdin_closed(*_):
        loop.quit()
        return GLib.SOURCE_REMOVE

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, stdin_closed)
    loop.run()
    launcher.terminate()
    launcher.wait(timeout=10)
    return 0


def nodes(accessible, depth=0, seen=None):
    """(role, role name, name) of `accessible` and everything under it."""
    seen = [] if seen is None else seen
    if accessible is None or depth > 60:
        return seen
    try:
        seen.append((accessible.get_role(), accessible.get_role_name(),
                     accessible.get_name() or ""))
        count = accessible.get_child_count()
    except GLib.Error:
        return seen
    for i in range(count):
        try:
            child = accessible.get_child_at_index(i)
        except GLib.Error:
            continue
        nodes(child, depth + 1, seen)
    return seen


def find(pid, wanted):
    deadline = time.monotonic() + 20
    seen = []
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        seen = []
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    nodes(app, 0, seen)
            except GLib.Error:
                continue
        found = {(role, name) for role, _, name in seen}
        if all(pair in found for pair in wanted):
            break
        time.sleep(0.2)  # the tree fills in as the page is read
    for _, role_name, name in seen:
        print(f"{role_name}: {name}")
    found = {(role, name) for role, _, name in seen}
    return 0 if all(pair in found for pair in wanted) else 1


def main():
    if sys.argv[1:2] == ["bus"]:
        return serve_bus()
    if len(sys.argv) >= 4 and sys.argv[1] == "find":
        wanted = []
        for arg in sys.argv[3:]:
            role, name = arg.split("=", 1)
            wanted.append((getattr(Atspi.Role, role), name))
        return find(int(sys.argv[2]), wanted)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
