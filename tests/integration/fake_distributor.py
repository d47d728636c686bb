#!/usr/bin/python3
"""A stand-in UnifiedPush distributor on the session bus, for our tests.

It owns org.unifiedpush.Distributor.<name>, serves /org/unifiedpush/Distributor
(version 2, version 1, or both), hands out endpoints under --endpoint-base and
calls the connector back the way a distributor does. Tests steer it and read
what it saw through org.vorka.test.FakeDistributor at /org/vorka/test on the
same bus name:

  SendMessage(s token, ay message, s id) -> (s answer)
      Calls Message on the connector registered with `token` (or, for a token
      it does not know, on the one that registered last). With version 2
      it waits for the connector's answer and returns it as JSON; an "id" in
      the answer is logged as an acknowledgement. An empty id is left out of
      the call. With version 1 there is no answer: returns "null".
  SendMessageWhenAppears(s service, s token, ay message, s id) -> ()
      The same call, sent the moment `service` next takes its bus name (as a
      distributor does for a message it holds for an app that is starting).
  SendNewEndpoint(s token, s endpoint) -> ()
  SendUnregistered(s token) -> ()
  ReleaseRegistrations() -> ()
      Answers the Register calls --silent held back, as if not silent.
  GetEvents() -> (aa{ss})   what it saw, oldest first
  GetLog() -> (s json)      the same as JSON
  signal Event(s distributor, a{ss} event)   each event as it is logged

Every event has a "kind": "register" (token, service, description, vapid,
version, sender), "unregister" (token, version), "ack" (id), or
"message-answer" (token, answer).

It prints READY on stdout once it owns its name.
"""

import argparse
import base64
import hashlib
import json
import secrets
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PREFIX = "org.unifiedpush.Distributor."
DISTRIBUTOR_PATH = "/org/unifiedpush/Distributor"
CONNECTOR_PATH = "/org/unifiedpush/Connector"
CONTROL_PATH = "/org/vorka/test"
CONTROL_INTERFACE = "org.vorka.test.FakeDistributor"

DISTRIBUTOR2_XML = """
<node>
  <interface name="org.unifiedpush.Distributor2">
    <method name="Register">
      <arg name="args" type="a{sv}" direction="in"/>
      <arg name="res" type="a{sv}" direction="out"/>
    </method>
    <method name="Unregister">
      <arg name="args" type="a{sv}" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
  </interface>
</node>
"""

DISTRIBUTOR1_XML = """
<node>
  <interface name="org.unifiedpush.Distributor1">
    <method name="Register">
      <arg name="serviceName" type="s" direction="in"/>
      <arg name="token" type="s" direction="in"/>
      <arg name="description" type="s" direction="in"/>
      <arg name="registrationResult" type="s" direction="out"/>
      <arg name="registrationResultReason" type="s" direction="out"/>
    </method>
    <method name="Unregister">
      <arg name="token" type="s" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.vorka.test.FakeDistributor">
    <method name="SendMessage">
      <arg name="token" type="s" direction="in"/>
      <arg name="message" type="ay" direction="in"/>
      <arg name="id" type="s" direction="in"/>
      <arg name="answer" type="s" direction="out"/>
    </method>
    <method name="SendMessageWhenAppears">
      <arg name="service" type="s" direction="in"/>
      <arg name="token" type="s" direction="in"/>
      <arg name="message" type="ay" direction="in"/>
      <arg name="id" type="s" direction="in"/>
    </method>
    <method name="SendNewEndpoint">
      <arg name="token" type="s" direction="in"/>
      <arg name="endpoint" type="s" direction="in"/>
    </method>
    <method name="SendUnregistered">
      <arg name="token" type="s" direction="in"/>
    </method>
    <method name="ReleaseRegistrations"/>
    <method name="GetEvents">
      <arg name="events" type="aa{ss}" direction="out"/>
    </method>
    <method name="GetLog">
      <arg name="log" type="s" direction="out"/>
    </method>
    <signal name="Event">
      <arg name="distributor" type="s"/>
      <arg name="event" type="a{ss}"/>
    </signal>
  </interface>
</node>
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("name", help="the part of the bus name after " + PREFIX)
    parser.add_argument("--version", choices=["1", "2", "both"], default="2",
                        help="which distributor interface(s) to serve")
    parser.add_argument("--refuse", metavar="REASON",
                        help="answer every Register with a failure and this reason")
    parser.add_argument("--silent", action="store_true",
                        help="do not answer Register until ReleaseRegistrations")
    parser.add_argument("--error-reply", metavar="MESSAGE",
                        help="answer Register with a D-Bus error carrying MESSAGE")
    parser.add_argument("--endpoint-base", default="https://push.example.test/up",
                        help="endpoints are <base>/<id>")
    parser.add_argument("--fresh-endpoints", action="store_true",
                        help="a new random endpoint on every Register, "
                             "instead of the same one for the same token")
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="quit when stdin closes (the test that started us went away)")
    return parser.parse_args(argv)


class FakeDistributor:
    def __init__(self, options, loop):
        self.options = options
        self.loop = loop
        self.bus_name = PREFIX + options.name
        self.connection = None
        self.registrations = {}  # token -> {"service": ..., "version": ..., "endpoint": ...}
        self.last_target = None  # (service, version) of the latest registration
        self.events = []
        self.unanswered = []  # Register calls held back (--silent)

    # --- Setup -----------------------------------------------------------

    def on_bus_acquired(self, connection, _name):
        self.connection = connection
        xmls = []
        if self.options.version in ("2", "both"):
            xmls.append(DISTRIBUTOR2_XML)
        if self.options.version in ("1", "both"):
            xmls.append(DISTRIBUTOR1_XML)
        for xml in xmls:
            for interface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
                connection.register_object(DISTRIBUTOR_PATH, interface,
                                           self.on_distributor_call, None, None)
        control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0]
        connection.register_object(CONTROL_PATH, control, self.on_control_call, None, None)

    def on_name_acquired(self, _connection, _name):
        print("READY", flush=True)

    def on_name_lost(self, _connection, name):
        print("fake_distributor: could not own " + name, file=sys.stderr, flush=True)
        self.loop.quit()

    # --- Distributor interfaces -----------------------------------------------

    def endpoint_for(self, token):
        known = self.registrations.get(token)
        if known and not self.options.fresh_endpoints:
            return known["endpoint"]
        if self.options.fresh_endpoints:
            suffix = secrets.token_urlsafe(20)
        else:
            digest = hashlib.sha256((self.bus_name + "\0" + token).encode()).digest()[:20]
            suffix = base64.urlsafe_b64encode(digest).decode().rstrip("=")
        return self.options.endpoint_base.rstrip("/") + "/" + suffix

    def on_distributor_call(self, _connection, sender, _path, interface, method, params,
                            invocation):
        version = "2" if interface.endswith("Distributor2") else "1"
        if method == "Register":
            if version == "2":
                args = params.unpack()[0]
                service = args.get("service", "")
                token = args.get("token", "")
                description = args.get("description", "")
                vapid = args.get("vapid")
            else:
                service, token, description = params.unpack()
                vapid = None
            event = {"kind": "register", "token": token, "service": service,
                     "description": description, "version": version, "sender": sender}
            if vapid is not None:
                event["vapid"] = vapid
            self.log(event)
            self.answer_register(invocation, version, service, token)
        elif method == "Unregister":
            token = params.unpack()[0]["token"] if version == "2" else params.unpack()[0]
            self.log({"kind": "unregister", "token": token, "version": version})
            invocation.return_value(None)
            known = self.registrations.pop(token, None)
            if known:
                # Confirm; version 1 confirms with an empty token.
                self.call_connector(known["service"], version, "Unregistered",
                                    token if version == "2" else "")

    def answer_register(self, invocation, version, service, token, hold=True):
        if self.options.silent and hold:
            self.unanswered.append((invocation, version, service, token))
            return
        if self.options.error_reply:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed",
                                         self.options.error_reply)
            return
        if self.options.refuse:
            if version == "2":
                invocation.return_value(GLib.Variant("(a{sv})", ({
                    "success": GLib.Variant("s", "REGISTRATION_FAILED"),
                    "reason": GLib.Variant("s", self.options.refuse)},)))
            else:
                invocation.return_value(GLib.Variant("(ss)",
                                                     ("REGISTRATION_FAILED", self.options.refuse)))
            return
        endpoint = self.endpoint_for(token)
        self.registrations[token] = {"service": service, "version": version,
                                     "endpoint": endpoint}
        self.last_target = (service, version)
        if version == "2":
            invocation.return_value(GLib.Variant("(a{sv})", ({
                "success": GLib.Variant("s", "REGISTRATION_SUCCEEDED")},)))
        else:
            invocation.return_value(GLib.Variant("(ss)", ("NEW_ENDPOINT", "")))
        self.call_connector(service, version, "NewEndpoint", token, endpoint)

    # --- Calling the connector --------------------------------------------

    def target_for(self, token):
        known = self.registrations.get(token)
        return (known["service"], known["version"]) if known else self.last_target

    def log(self, event):
        self.events.append(event)
        self.connection.emit_signal(None, CONTROL_PATH, CONTROL_INTERFACE, "Event",
                                    GLib.Variant("(sa{ss})", (self.bus_name, event)))

    def call_connector(self, service, version, method, token, *rest):
        """Sends a call that expects no reply, as NewEndpoint and Unregistered
        (and version 1 Message) are."""
        interface = "org.unifiedpush.Connector" + version
        if version == "2":
            fields = {"token": GLib.Variant("s", token)}
            if method == "NewEndpoint":
                fields["endpoint"] = GLib.Variant("s", rest[0])
            body = GLib.Variant("(a{sv})", (fields,))
        elif method == "Message":
            body = GLib.Variant("(says)", (token, rest[0], rest[1]))
        else:
            body = GLib.Variant("(" + "s" * (1 + len(rest)) + ")", (token,) + tuple(rest))
        message = Gio.DBusMessage.new_method_call(service, CONNECTOR_PATH, interface, method)
        message.set_body(body)
        message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        self.connection.send_message(message, Gio.DBusSendMessageFlags.NONE)

    def on_control_call(self, _connection, _sender, _path, _interface, method, params,
                        invocation):
        if method == "GetEvents":
            invocation.return_value(GLib.Variant("(aa{ss})", (self.events,)))
            return
        if method == "GetLog":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(self.events, indent=1),)))
            return
        if method == "ReleaseRegistrations":
            held, self.unanswered = self.unanswered, []
            for register in held:
                self.answer_register(*register, hold=False)
            invocation.return_value(None)
            return
        args = params.unpack()
        if method == "SendMessageWhenAppears":
            service, token, payload, message_id = args
            target = self.target_for(token)
            if not target:
                invocation.return_dbus_error("org.vorka.test.Error.NoRegistration",
                                             "nothing has registered with this distributor yet")
                return
            watch = []

            def on_appeared(_connection, _name, _owner):
                Gio.bus_unwatch_name(watch[0])
                self.send_message(service, target[1], token, bytes(payload), message_id, None)

            watch.append(Gio.bus_watch_name_on_connection(
                self.connection, service, Gio.BusNameWatcherFlags.NONE, on_appeared, None))
            invocation.return_value(None)
            return
        target = self.target_for(args[0])
        if not target:
            invocation.return_dbus_error("org.vorka.test.Error.NoRegistration",
                                         "nothing has registered with this distributor yet")
            return
        service, version = target
        if method == "SendNewEndpoint":
            token, endpoint = args
            if token in self.registrations:
                self.registrations[token]["endpoint"] = endpoint
            self.call_connector(service, version, "NewEndpoint", token, endpoint)
            invocation.return_value(None)
        elif method == "SendUnregistered":
            token = args[0]
            self.registrations.pop(token, None)
            self.call_connector(service, version, "Unregistered", token)
            invocation.return_value(None)
        elif method == "SendMessage":
            token, payload, message_id = args
            self.send_message(service, version, token, bytes(payload), message_id, invocation)

    def send_message(self, service, version, token, payload, message_id, invocation):
        """Calls Message on the connector; answers `invocation` (if any) with
        the connector's answer."""
        if version == "1":
            self.call_connector(service, version, "Message", token, payload, message_id)
            if invocation:
                invocation.return_value(GLib.Variant("(s)", ("null",)))
            return
        fields = {"token": GLib.Variant("s", token), "message": GLib.Variant("ay", payload)}
        if message_id:
            fields["id"] = GLib.Variant("s", message_id)
        self.connection.call(service, CONNECTOR_PATH, "org.unifiedpush.Connector2", "Message",
                             GLib.Variant("(a{sv})", (fields,)), GLib.VariantType("(a{sv})"),
                             Gio.DBusCallFlags.NONE, 10000, None,
                             self.on_message_answered, (invocation, token))

    def on_message_answered(self, connection, result, data):
        invocation, token = data
        try:
            answer = connection.call_finish(result).unpack()[0]
        except GLib.Error as error:
            if invocation:
                invocation.return_dbus_error("org.vorka.test.Error.MessageFailed", error.message)
            return
        text = json.dumps(answer, sort_keys=True)
        self.log({"kind": "message-answer", "token": token, "answer": text})
        if isinstance(answer.get("id"), str):
            self.log({"kind": "ack", "id": answer["id"]})
        if invocation:
            invocation.return_value(GLib.Variant("(s)", (text,)))


def main(argv):
    options = parse_args(argv)
    loop = GLib.MainLoop()
    fake = FakeDistributor(options, loop)
    if not Gio.dbus_is_name(fake.bus_name):
        print("fake_distributor: not a bus name: " + fake.bus_name, file=sys.stderr)
        return 2

    if options.exit_on_stdin_eof:
        def on_stdin(_fd, _condition):
            loop.quit()
            return GLib.SOURCE_REMOVE
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                          GLib.PRIORITY_DEFAULT, GLib.IOCondition.HUP | GLib.IOCondition.IN,
                          on_stdin)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: loop.quit() or GLib.SOURCE_REMOVE)

    # Started by D-Bus activation, the bus we belong to is the starter's.
    bus_type = Gio.BusType.STARTER if GLib.getenv("DBUS_STARTER_ADDRESS") else Gio.BusType.SESSION
    owner = Gio.bus_own_name(bus_type, fake.bus_name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                             fake.on_bus_acquired, fake.on_name_acquired, fake.on_name_lost)
    loop.run()
    Gio.bus_unown_name(owner)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
