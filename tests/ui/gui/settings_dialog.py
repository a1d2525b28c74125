"""A second start brings up the settings of the running program; a profile added there is stored.

Usage: settings_dialog.py PROGRAM WORKFOLDER [SCREENSHOT]
"""
import os
import socket
import subprocess
import sys
import time

import pyatspi
from pyatspi import findDescendant


def wait_for(fn, what, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            found = fn()
            if found:
                return found
        except Exception:  # not on the bus yet, or a stale object
            pass
        time.sleep(0.05)
    raise TimeoutError(what)


def application(pid):
    return next((a for a in pyatspi.Registry.getDesktop(0) if a and a.get_process_id() == pid), None)


def window(pid, title):
    app = application(pid)
    return app and next((w for w in app if w and w.name == title and w.getRole() == pyatspi.ROLE_DIALOG
                         and w.getState().contains(pyatspi.STATE_SHOWING)), None)


def by(root, role, name):
    return findDescendant(root, lambda x: x.getRole() == role and x.name == name)


def press(acc, action="Press"):
    a = acc.queryAction()
    a.doAction([a.getName(i) for i in range(a.nActions)].index(action))


def type_into(root, label, text):
    by(root, pyatspi.ROLE_TEXT, label).queryEditableText().setTextContents(text)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    program, work = sys.argv[1], sys.argv[2]
    shot = sys.argv[3] if len(sys.argv) > 3 else None
    store = os.path.join(work, "portwend.reg")
    with open(store, "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                '"Port"=dword:%08x\n"CheckForUpdates"=dword:00000000\n'
                '"EchoServiceHost"="127.0.0.1:9"\n"XmlEchoServiceHost"="127.0.0.1:9"\n' % free_port())
    env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_STATE_HOME=os.path.join(work, "state"), LANG="C.UTF-8")
    command = [program, "--store", store]
    output = open(os.path.join(work, "program-output.txt"), "w+")
    first = subprocess.Popen(command, env=env, stdout=output, stderr=subprocess.STDOUT)
    try:
        # The running instance listens for a second start once its socket exists.
        wait_for(lambda: any(n.endswith(".socket") for n in os.listdir(work)), "the running instance")
        second = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=30)
        assert second.returncode == 0, "the second start ended with %d" % second.returncode

        settings = wait_for(lambda: window(first.pid, "Portwend Settings"), "the settings dialog after a second start")
        press(by(settings, pyatspi.ROLE_PUSH_BUTTON, "Add"))
        editor = wait_for(lambda: window(first.pid, "Add Network"), "the profile editor")
        type_into(editor, "Name:", "Office")
        type_into(editor, "Server:", "smtp.office.example")
        by(editor, pyatspi.ROLE_SPIN_BUTTON, "Port:").queryValue().currentValue = 587
        type_into(editor, "IP:", "10.20.0.0")
        type_into(editor, "Mask:", "255.255.0.0")
        press(by(editor, pyatspi.ROLE_PUSH_BUTTON, "Save"))
        networks = by(settings, pyatspi.ROLE_LIST, "Networks")
        wait_for(lambda: [networks.getChildAtIndex(i).name for i in range(networks.childCount)] == ["<Default>", "Office"],
                 "the new profile in the network list")
        if shot:
            subprocess.run(["import", "-window", "root", shot], check=False)
        press(by(settings, pyatspi.ROLE_PUSH_BUTTON, "OK"))

        def stored():
            with open(store, encoding="utf-8") as f:
                text = f.read()
            return '"Name"="Office"' in text and '"Server"="smtp.office.example"' in text and \
                '"Port"=dword:0000024b' in text
        wait_for(stored, "the profile in the store file")
        wait_for(lambda: not window(first.pid, "Portwend Settings"), "the dialog closed")
    except Exception:
        output.flush()
        output.seek(0)
        print("program output:\n" + output.read())
        raise
    finally:
        first.terminate()
        try:
            first.wait(10)
        except subprocess.TimeoutExpired:
            first.kill()
            first.wait()
    print("PASS")


if __name__ == "__main__":
    main()
