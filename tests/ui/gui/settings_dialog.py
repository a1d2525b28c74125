"""A user sets Portwend up in its settings dialog alone, and finds it all again after a restart.

Usage: settings_dialog.py PROGRAM WORKFOLDER [SCREENSHOT]
"""
import os
import socket
import subprocess
import sys

import pyatspi

from atspi_kit import by, free_port, press, stop, wait_for, window


def click(acc):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, pyatspi.MOUSE_B1C)


def labelled_by(root, label):
    """The control a label names (on Linux a combo box's own name is its current entry)."""
    text = by(root, pyatspi.ROLE_LABEL, label)
    relation = next(r for r in text.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABEL_FOR)
    return relation.getTarget(0)


def type_into(root, label, text):
    by(root, pyatspi.ROLE_TEXT, label).queryEditableText().setTextContents(text)


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def names(acc):
    return [acc.getChildAtIndex(i).name for i in range(acc.childCount)]


def add_profile(pid, settings, name, server, port, ip, mask):
    press(by(settings, pyatspi.ROLE_PUSH_BUTTON, "Add"))
    editor = wait_for(lambda: window(pid, "Add Network"), "the profile editor")
    type_into(editor, "Name:", name)
    type_into(editor, "Server:", server)
    by(editor, pyatspi.ROLE_SPIN_BUTTON, "Port:").queryValue().currentValue = port
    type_into(editor, "IP:", ip)
    type_into(editor, "Mask:", mask)
    press(by(editor, pyatspi.ROLE_PUSH_BUTTON, "Save"))
    wait_for(lambda: not window(pid, "Add Network"), "the editor closed")


def start(command, env, work, name):
    output = open(os.path.join(work, name), "w+")
    return subprocess.Popen(command, env=env, stdout=output, stderr=subprocess.STDOUT), output


def second_start(command, env):
    second = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    assert second.returncode == 0, "the second start ended with %d" % second.returncode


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
    listen = free_port()
    running, output = start(command, env, work, "first-run.txt")
    try:
        # The running instance listens for a second start once its socket exists.
        wait_for(lambda: any(n.endswith(".socket") for n in os.listdir(work)), "the running instance")
        second_start(command, env)
        pid = running.pid
        settings = wait_for(lambda: window(pid, "Portwend Settings"), "the settings dialog after a second start")

        add_profile(pid, settings, "Office", "smtp.office.example", 587, "10.20.0.0", "255.255.0.0")
        add_profile(pid, settings, "Home", "smtp.home.example", 25, "192.168.1.0", "255.255.255.0")
        networks = by(settings, pyatspi.ROLE_LIST, "Networks")
        wait_for(lambda: names(networks) == ["<Default>", "Office", "Home"], "both profiles in the network list")
        click(networks.getChildAtIndex(0))
        press(by(settings, pyatspi.ROLE_PUSH_BUTTON, "Edit"))
        editor = wait_for(lambda: window(pid, "Add Network"), "the editor of the default profile")
        type_into(editor, "Server:", "smtp.default.example")
        press(by(editor, pyatspi.ROLE_PUSH_BUTTON, "Save"))
        by(settings, pyatspi.ROLE_SPIN_BUTTON, "Listen to port:").queryValue().currentValue = listen
        press(by(settings, pyatspi.ROLE_PAGE_TAB, "General"))
        press(by(settings, pyatspi.ROLE_CHECK_BOX, "Write log file"), "Toggle")
        combo = labelled_by(settings, "Language:")
        press(combo, "ShowMenu")
        german = combo.getChildAtIndex(0).getChildAtIndex(names(combo.getChildAtIndex(0)).index("German (Deutsch)"))
        click(wait_for(lambda: german.getState().contains(pyatspi.STATE_SHOWING) and german, "the language list"))
        settings = wait_for(lambda: window(pid, "Portwend-Einstellungen"), "the dialog in German at once")
        if shot:
            subprocess.run(["import", "-window", "root", shot], check=False)
        press(by(settings, pyatspi.ROLE_PUSH_BUTTON, "OK"))
        wait_for(lambda: not window(pid, "Portwend-Einstellungen"), "the dialog closed")
        with open(store, encoding="utf-8") as f:
            stored = f.read()
        for fact in ('"Name"="Office"', '"Name"="Home"', '"Server"="smtp.default.example"',
                     '"Port"=dword:%08x' % listen, '"WriteLogFile"=dword:00000001', '"Language"="German"'):
            assert fact in stored, "%s is not in the store file:\n%s" % (fact, stored)
        wait_for(lambda: listening(listen), "the relay on the new port at once")
        stop(running)

        running, output = start(command, env, work, "second-run.txt")
        wait_for(lambda: any(n.endswith(".socket") for n in os.listdir(work)), "the restarted instance")
        second_start(command, env)
        pid = running.pid
        settings = wait_for(lambda: window(pid, "Portwend-Einstellungen"), "the settings in German after a restart")
        networks = by(settings, pyatspi.ROLE_LIST, "Netzwerke")
        assert names(networks) == ["<Standard>", "Office", "Home"], names(networks)
        assert by(settings, pyatspi.ROLE_SPIN_BUTTON, "Empfangsport:").queryValue().currentValue == listen
        assert os.path.exists(os.path.join(work, "state", "portwend", "Portwend.log")), "no log file"
    except Exception:
        output.flush()
        output.seek(0)
        print("program output:\n" + output.read())
        raise
    finally:
        stop(running)
    print("PASS")


if __name__ == "__main__":
    main()
