#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the session bus.

Owns org.freedesktop.Notifications, says it reads markup, and appends each notification it is
sent to OUT_FILE as one JSON line. Prints "READY" once the name is owned.

Usage: fake_notifications.py OUT_FILE
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
      <arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    out = open(sys.argv[1], "a", encoding="utf-8")
    sent = [0]

    def on_call(_bus, _sender, _path, _interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        elif method == "Notify":
            app, _replaces, icon, summary, body, _actions, hints, _timeout = parameters.unpack()
            out.write(json.dumps({"app": app, "icon": icon, "summary": summary, "body": body,
                                  "urgency": hints.get("urgency")}) + "\n")
            out.flush()
            sent[0] += 1
            invocation.return_value(GLib.Variant("(u)", (sent[0],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tavisk-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_bus(bus, _name):
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
        bus.register_object("/org/freedesktop/Notifications", info, on_call, None, None)

    def on_name(_bus, _name):
        print("READY", flush=True)

    def on_lost(_bus, _name):
        print("the notification service name is taken", flush=True)
        sys.exit(1)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
