#!/usr/bin/python3
"""A stand-in desktop notification service on the session bus, for our tests.

Owns org.freedesktop.Notifications and records every notification it is
asked to show, marking those it was asked to close ("closed"). The test
reads the record through GetLog (JSON) on the control interface org.vorka.test.FakeNotifications at /org/vorka/test.
Prints READY on stdout once it owns its name; quits when stdin closes. With
--body-markup it says it reads notification bodies as markup. With
--hold-capabilities it answers GetCapabilities only once the test calls
ReleaseCapabilities on the control interface.

It behaves as the common standalone services do: a notification sent with a
replaces_id takes that number, and what it tells of a notification
(ActionInvoked, NotificationClosed) goes to the bus connection that sent it,
and to no other: once that connection is gone, no one hears it. Invoke plays
the user clicking one (the action, then its closing); Close plays the user
dismissing it.
"""
import json
import sys

from gi.repository import Gio, GLib

SERVICE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="protocol_version" type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
  </interface>
  <interface name="org.vorka.test.FakeNotifications">
    <method name="GetLog">
      <arg name="log" type="s" direction="out"/>
    </method>
    <method name="ReleaseCapabilities"/>
    <method name="Invoke">
      <arg name="id" type="u" direction="in"/>
      <arg name="action_key" type="s" direction="in"/>
    </method>
    <method name="Close">
      <arg name="id" type="u" direction="in"/>
    </method>
  </interface>
</node>
"""


class Service:
    def __init__(self, loop, markup, hold_capabilities):
        self.loop = loop
        self.markup = markup
        self.held = [] if hold_capabilities else None
        self.shown = []
        # The connection that sent each notification on screen, by its number.
        self.senders = {}
        self.next_id = 1
        self.node = Gio.DBusNodeInfo.new_for_xml(SERVICE_XML)
        self.connection = None

    def on_bus(self, connection, _name):
        self.connection = connection
        for interface in self.node.interfaces:
            path = "/org/freedesktop/Notifications"
            if interface.name.startswith("org.vorka.test"):
                path = "/org/vorka/test"
            connection.register_object(path, interface, self.on_call, None, None)

    def on_name(self, _connection, _name):
        print("READY", flush=True)

    def on_lost(self, _connection, _name):
        self.loop.quit()

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            nid = replaces or self.next_id
            if not replaces:
                self.next_id += 1
            entry = {"id": nid, "app_name": app_name, "summary": summary,
                     "body": body, "actions": actions,
                     "desktop_entry": str(hints.get("desktop-entry", "")),
                     "sender": sender}
            if "image-data" in hints:
                width, height, stride, alpha, bits, channels, pixels = hints["image-data"]
                # The picture's size, and its first and last pixel.
                last = (height - 1) * stride + (width - 1) * channels
                entry["image"] = {"width": width, "height": height, "alpha": alpha,
                                  "bits": bits, "channels": channels,
                                  "first": list(pixels[:channels]),
                                  "last": list(pixels[last:last + channels])}
            self.shown.append(entry)
            self.senders[nid] = sender
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            (nid,) = params.unpack()
            for shown in self.shown:
                if shown["id"] == nid:
                    shown["closed"] = True
            self.close(nid, 3)
            invocation.return_value(None)
        elif method == "GetCapabilities":
            if self.held is not None:
                self.held.append(invocation)
            else:
                self.answer_capabilities(invocation)
        elif method == "ReleaseCapabilities":
            held, self.held = self.held or [], None
            for waiting in held:
                self.answer_capabilities(waiting)
            invocation.return_value(None)
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "vorka-test", "1", "1.2")))
        elif method == "GetLog":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(self.shown),)))
        elif method == "Invoke":
            nid, key = params.unpack()
            if nid in self.senders:
                self.tell(nid, "ActionInvoked", GLib.Variant("(us)", (nid, key)))
                # Clicked away: it leaves the screen.
                self.close(nid, 2)
            invocation.return_value(None)
        elif method == "Close":
            self.close(params.unpack()[0], 2)
            invocation.return_value(None)

    def tell(self, nid, signal, parameters):
        self.connection.emit_signal(self.senders[nid], "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", signal, parameters)

    def close(self, nid, reason):
        if nid not in self.senders:
            return
        self.tell(nid, "NotificationClosed", GLib.Variant("(uu)", (nid, reason)))
        del self.senders[nid]


    def answer_capabilities(self, invocation):
        capabilities = ["body", "actions"] + (["body-markup"] if self.markup else [])
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))


def main():
    loop = GLib.MainLoop()
    service = Service(loop, "--body-markup" in sys.argv[1:], "--hold-capabilities" in sys.argv[1:])
    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, service.on_bus, service.on_name,
                     service.on_lost)
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.HUP | GLib.IOCondition.IN,
                      lambda *_: (sys.stdin.read(), loop.quit(), False)[2])
    loop.run()


if __name__ == "__main__":
    main()
