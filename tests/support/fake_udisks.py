#!/usr/bin/env python3
"""A stand-in for the system's disk service, on a private bus of system type.

Starts its own dbus-daemon (listening in --dir, open to every user), then
serves org.freedesktop.UDisks2 on it: the block devices given with --device,
each handing out a read-only descriptor of its node through OpenDevice("r")
and OpenForBackup, or refusing as udisks2 does on polkit's word (--answer). Prints
"ADDRESS=<bus address>" once the name is owned, writes one line per request
to --calls, and runs until its standard input closes or it is killed.
"""
import argparse
import os
import subprocess
import sys

from gi.repository import Gio, GLib

BLOCK = 'org.freedesktop.UDisks2.Block'
XML = '''<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Block">
    <method name="OpenDevice">
      <arg type="s" name="mode" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <method name="OpenForBackup">
      <arg type="a{sv}" name="options" direction="in"/><arg type="h" name="fd" direction="out"/>
    </method>
  </interface>
</node>'''

BUS_CONFIG = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
'''

CAN_OBTAIN = ('org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain', 'Authentication is required')
NOT_AUTHORIZED = ('org.freedesktop.UDisks2.Error.NotAuthorized', 'Not authorized to perform operation')
DISMISSED = ('org.freedesktop.UDisks2.Error.NotAuthorizedDismissed', 'The authentication dialog was dismissed')
BUSY = ('org.freedesktop.UDisks2.Error.Failed', 'Error opening device: Device or resource busy')

# What the service answers by --answer, as udisks2 words polkit's verdict: to a
# request without a prompt (auth.no_user_interaction), then to one that allows
# it; None hands the descriptor over.
ANSWERS = {
    'grant': (CAN_OBTAIN, None),          # the right password given at the prompt
    'allow': (None, None),                # this user needs no password
    'old': (CAN_OBTAIN, None),            # a service without OpenDevice
    'no-agent': (CAN_OBTAIN, CAN_OBTAIN),  # no authentication agent to show a prompt
    'wrong-password': (CAN_OBTAIN, NOT_AUTHORIZED),
    'dismiss': (CAN_OBTAIN, DISMISSED),
    'refuse': (NOT_AUTHORIZED, NOT_AUTHORIZED),  # a rule that says no, password or not
    'busy': (CAN_OBTAIN, BUSY),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--dir', required=True)
    ap.add_argument('--device', action='append', default=[])
    ap.add_argument('--answer', default='grant', choices=list(ANSWERS))
    ap.add_argument('--calls', default=os.devnull)
    args = ap.parse_args()

    socket = os.path.join(args.dir, 'system_bus_socket')
    config = os.path.join(args.dir, 'bus.conf')
    with open(config, 'w') as f:
        f.write(BUS_CONFIG.replace('{socket}', socket))
    daemon = subprocess.Popen(['dbus-daemon', '--nofork', '--nopidfile', '--config-file=' + config,
                               '--print-address'], stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    if not address:
        sys.exit('fake_udisks: dbus-daemon did not start')
    os.chmod(socket, 0o777)  # every user of the test reaches it, as the real system bus

    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    devices = {}
    for i, dev in enumerate(args.device):
        st = os.stat(dev)
        devices['/org/freedesktop/UDisks2/block_devices/dev%d' % i] = (dev, st.st_rdev)

    def managed(path):
        dev, number = devices[path]
        return {BLOCK: {'Device': GLib.Variant('ay', dev.encode() + b'\0'),
                        'DeviceNumber': GLib.Variant('t', number),
                        'ReadOnly': GLib.Variant('b', False)}}

    def call(conn, sender, path, iface, method, params, invocation):
        if method == 'GetManagedObjects':
            invocation.return_value(GLib.Variant('(a{oa{sa{sv}}})', ({p: managed(p) for p in devices},)))
            return
        options = params.unpack()[-1]
        mode = params.unpack()[0] if method == 'OpenDevice' else '-'
        with open(args.calls, 'a') as log:
            log.write('%s %s %s %s\n' % (method, devices[path][0], mode, options.get('auth.no_user_interaction')))
        if method == 'OpenDevice' and args.answer == 'old':
            invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', 'No such method')
            return
        refusal = ANSWERS[args.answer][0 if options.get('auth.no_user_interaction', True) else 1]
        if refusal:
            invocation.return_dbus_error(*refusal)
            return
        if mode not in ('r', '-'):
            invocation.return_dbus_error('org.freedesktop.UDisks2.Error.Failed', 'only reads are handed out here')
            return
        fd = os.open(devices[path][0], os.O_RDONLY | os.O_CLOEXEC)
        fds = Gio.UnixFDList.new_from_array([fd])
        invocation.return_value_with_unix_fd_list(GLib.Variant('(h)', (0,)), fds)

    bus.register_object('/org/freedesktop/UDisks2', node.lookup_interface('org.freedesktop.DBus.ObjectManager'),
                        call, None, None)
    for path in devices:
        bus.register_object(path, node.lookup_interface(BLOCK), call, None, None)
    bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                  GLib.Variant('(su)', ('org.freedesktop.UDisks2', 4)), None, Gio.DBusCallFlags.NONE, -1, None)

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *a: loop.quit() if not os.read(sys.stdin.fileno(), 1024) else True)
    print('ADDRESS=' + address, flush=True)
    try:
        loop.run()
    finally:
        daemon.terminate()
        daemon.wait()


if __name__ == '__main__':
    main()
