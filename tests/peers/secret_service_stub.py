#!/usr/bin/python3
"""A Secret Service that takes every question and never answers, as a locked
keyring waiting for a password nobody types. Owns org.freedesktop.secrets on
the session bus it is given and writes each method call it receives, one a
line, to the file named by argv[1]; prints "ready" once it owns the name.

Needs Debian's python3-dbus and python3-gi (run with /usr/bin/python3).
"""
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    calls = sys.argv[1]

    def swallow(_connection, message):
        if not isinstance(message, dbus.lowlevel.MethodCallMessage):
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        with open(calls, "a") as f:
            f.write(f"{message.get_interface()}.{message.get_member()} {message.get_path()}\n")
        # Handled, and no reply sent: the caller waits.
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(swallow)
    if bus.request_name("org.freedesktop.secrets") != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("cannot own org.freedesktop.secrets", flush=True)
        return 1
    print("ready", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
