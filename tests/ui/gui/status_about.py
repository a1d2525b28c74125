"""From the tray menu: the status window follows a mail delivery and a forced check and shows that the
server can be reached; the about box shows the version. The tray host is played by this script: it owns the StatusNotifierWatcher on the private
session bus, so the program's icon registers here, and the menu items are clicked over the icon's own
menu interface (com.canonical.dbusmenu), as a desktop's tray does it.

Usage: status_about.py PROGRAM WORKFOLDER LANGUAGE [SCREENSHOT-PREFIX]
"""
import http.server
import os
import smtplib
import subprocess
import sys
import threading
import time

import pyatspi
from gi.repository import Gio, GLib

from atspi_kit import by, free_port, press, stop, wait_for, window

try:
    from aiosmtpd.controller import Controller
    from aiosmtpd.handlers import Sink
except ImportError:
    print("SKIP: the SMTP server module is not installed (package python3-aiosmtpd)")
    sys.exit(77)

TEXTS = {
    "English": dict(status="Portwend Status", about="About Portwend", server="Selected Server:",
                    external="External IP:", relay="Relay:", log="Log", force="Force Check", close="Close",
                    listening="Listening on port", default="Default", started="Starting mail delivery",
                    ended="Ending mail delivery", status_item="Status...", about_item="About...", check="Server check:", reachable="reachable"),
    "German": dict(status="Portwend-Status", about="Über Portwend", server="Gewählter Server:",
                   external="Externe IP:", relay="Weiterleitung:", log="Protokoll", force="Jetzt prüfen",
                   close="Schließen", listening="Lauscht auf Port", default="Standard",
                   started="Starte Mailzustellung", ended="Beende Mailzustellung", status_item="Status...",
                   about_item="Über...", check="Serverprüfung:", reachable="erreichbar"),
}

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def wait_equal(fn, expected, what):
    last = []

    def same():
        last[:] = [fn()]
        return last[0] == expected
    try:
        wait_for(same, what)
    except TimeoutError:
        raise TimeoutError("%s: %r, not %r" % (what, last[0] if last else None, expected)) from None


class TrayHost:
    """The StatusNotifierWatcher, with the items that registered (bus name, object path)."""

    def __init__(self):
        self.items = []
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        ready = threading.Event()
        threading.Thread(target=self._serve, args=(ready,), daemon=True).start()
        ready.wait(10)

    def _serve(self, ready):
        context = GLib.MainContext()
        context.push_thread_default()
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._call, self._property, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: ready.set(), None)
        loop = GLib.MainLoop(context)
        loop.run()

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            self.items.append((sender, service if service.startswith("/") else "/StatusNotifierItem"))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", []),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def click(self, label):
        """Clicks the item of the icon's menu (submenus included) whose label is label."""
        sender, item_path = self.items[-1]
        menu = self.bus.call_sync(sender, item_path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        layout = self.bus.call_sync(sender, menu, "com.canonical.dbusmenu", "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                                    None).unpack()[1]

        def find(node):
            item_id, properties, children = node
            if properties.get("label", "").replace("_", "") == label:
                return item_id
            return next((found for child in children if (found := find(child)) is not None), None)

        item_id = find(layout)
        assert item_id is not None, "no menu item " + label
        self.bus.call_sync(sender, menu, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)


class EchoService(http.server.ThreadingHTTPServer):
    """The address echo service: answers with the address the test sets."""

    def __init__(self):
        self.address = "198.51.100.7"
        self.requests = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests += 1
                body = outer.address.encode() if self.path.startswith("/simpleip.php") else b""
                self.send_response(200 if body else 404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


def text_of(root, label):
    field = by(root, pyatspi.ROLE_TEXT, label).queryText()
    return field.getText(0, field.characterCount)


def log_rows(status, label):
    table = by(status, pyatspi.ROLE_TABLE, label).queryTable()
    return [table.getAccessibleAt(row, 0).name for row in range(table.nRows)]


def write_store(path, language, relay_port, smtp_port, echo_port):
    with open(path, "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                '"Port"=dword:%08x\n"CheckForUpdates"=dword:00000000\n"Language"="%s"\n'
                '"EchoServiceHost"="127.0.0.1:%d"\n"XmlEchoServiceHost"="127.0.0.1:9"\n\n'
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\SMTP_Default]\n"
                '"Server"="127.0.0.1"\n"Port"=dword:%08x\n"IP"="0.0.0.0"\n"Mask"="0.0.0.0"\n' % (relay_port, language, echo_port, smtp_port))


def main():
    program, work, language = sys.argv[1], sys.argv[2], sys.argv[3]
    shots = sys.argv[4] if len(sys.argv) > 4 else None
    t = TEXTS[language]
    version = subprocess.run([program, "--version"], capture_output=True, text=True).stdout.split()[1]
    tray = TrayHost()
    echo = EchoService()
    smtp = Controller(Sink(), hostname="127.0.0.1", port=free_port())
    smtp.start()
    relay_port = free_port()
    store = os.path.join(work, "portwend.reg")
    write_store(store, language, relay_port, smtp.port, echo.server_address[1])
    env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_STATE_HOME=os.path.join(work, "state"), LANG="C.UTF-8")
    output = open(os.path.join(work, "program-output.txt"), "w+")
    program_run = subprocess.Popen([program, "--store", store], env=env, stdout=output, stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: tray.items, "the tray icon registering with the tray host")
        wait_for(lambda: echo.requests > 0, "the first status update")
        tray.click(t["status_item"])
        status = wait_for(lambda: window(program_run.pid, t["status"]), "the status window")
        wait_equal(lambda: text_of(status, t["server"]), t["default"] + " [127.0.0.1]", "the selected server")
        wait_equal(lambda: text_of(status, t["external"]), "198.51.100.7", "the public address")
        wait_equal(lambda: text_of(status, t["relay"]), "%s %d" % (t["listening"], relay_port), "the relay")
        wait_equal(lambda: text_of(status, t["check"]), t["reachable"], "the server check's answer")
        if shots:
            subprocess.run(["import", "-window", "root", shots + "-" + language + "-status.png"], check=False)

        with smtplib.SMTP("127.0.0.1", relay_port, timeout=20) as client:
            client.sendmail("me@example.org", ["you@example.org"], "Subject: hello\r\n\r\nthrough the relay\r\n")
        wait_for(lambda: any(r.endswith(t["ended"]) for r in log_rows(status, t["log"])), "the delivery in the log")
        rows = log_rows(status, t["log"])
        assert any(r.endswith(t["started"]) for r in rows), rows

        echo.address = "198.51.100.99"
        press(by(status, pyatspi.ROLE_PUSH_BUTTON, t["force"]))
        wait_equal(lambda: text_of(status, t["external"]), "198.51.100.99", "the forced check's new address")

        tray.click(t["about_item"])
        about = wait_for(lambda: window(program_run.pid, t["about"]), "the about box")
        wait_for(lambda: by(about, pyatspi.ROLE_LABEL, "Version: " + version), "the version label")
        if shots:
            time.sleep(1.5)  # let the credits move into the opening
            subprocess.run(["import", "-window", "root", shots + "-" + language + ".png"], check=False)
        press(by(about, pyatspi.ROLE_PUSH_BUTTON, t["close"]))
        press(by(status, pyatspi.ROLE_PUSH_BUTTON, t["close"]))
        wait_for(lambda: not window(program_run.pid, t["status"]) and not window(program_run.pid, t["about"]),
                 "both windows closed")
    except Exception:
        output.flush()
        output.seek(0)
        print("program output:\n" + output.read())
        raise
    finally:
        stop(program_run)
        smtp.stop()
        echo.shutdown()
    print("PASS")


if __name__ == "__main__":
    main()
