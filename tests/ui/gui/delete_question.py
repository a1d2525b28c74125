"""A German user deletes a network with a screen reader: the entry is selected through the list, and
the question that follows speaks German down to its buttons.

Usage: delete_question.py PROGRAM WORKFOLDER [SCREENSHOT]
"""
import os
import subprocess
import sys

import pyatspi
from pyatspi import findDescendant

from atspi_kit import by, free_port, press, stop, wait_for, window


def names(acc):
    return [acc.getChildAtIndex(i).name for i in range(acc.childCount)]


def select(listing, row):
    """Selects a row the way a screen reader can: the list's selection (Qt 6.5 on), else its table."""
    try:
        assert listing.querySelection().selectChild(row)
    except NotImplementedError:
        assert listing.queryTable().addRowSelection(row), "the list refused the selection"


def main():
    program, work = sys.argv[1], sys.argv[2]
    shot = sys.argv[3] if len(sys.argv) > 3 else None
    store = os.path.join(work, "portwend.reg")
    with open(store, "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend]\n"
                '"Port"=dword:%08x\n"CheckForUpdates"=dword:00000000\n"Language"="German"\n'
                '"EchoServiceHost"="127.0.0.1:9"\n"XmlEchoServiceHost"="127.0.0.1:9"\n\n'
                '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallbeck\\Portwend\\SMTP_0]\n"Name"="Office"\n'
                '"Server"="smtp.office.example"\n"Port"=dword:00000019\n"IP"="10.20.0.0"\n"Mask"="255.255.0.0"\n'
                % free_port())
    env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_STATE_HOME=os.path.join(work, "state"), LANG="C.UTF-8")
    command = [program, "--store", store]
    running = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: any(n.endswith(".socket") for n in os.listdir(work)), "the running instance")
        subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        pid = running.pid
        settings = wait_for(lambda: window(pid, "Portwend-Einstellungen"), "the settings dialog in German")
        networks = by(settings, pyatspi.ROLE_LIST, "Netzwerke")
        wait_for(lambda: names(networks) == ["<Standard>", "Office"], "the network list")
        select(networks, 1)
        delete = by(settings, pyatspi.ROLE_PUSH_BUTTON, "Löschen")
        wait_for(lambda: delete.getState().contains(pyatspi.STATE_ENABLED), "Delete enabled by the selection")
        press(delete)
        question = wait_for(lambda: window(pid, "Eintrag löschen") or findDescendant(
            pyatspi.Registry.getDesktop(0), lambda x: x.name == "Eintrag löschen"), "the delete question")
        buttons = sorted(b.name for b in [findDescendant(question, lambda x, n=n: x.getRole() ==
                                                          pyatspi.ROLE_PUSH_BUTTON and x.name == n)
                                           for n in ("Ja", "Nein", "Abbrechen")] if b)
        assert buttons == ["Abbrechen", "Ja", "Nein"], "the question's buttons: %s" % buttons
        if shot:
            subprocess.run(["import", "-window", "root", shot], check=False)
        press(by(question, pyatspi.ROLE_PUSH_BUTTON, "Nein"))
        wait_for(lambda: not findDescendant(settings, lambda x: False) and names(networks) == ["<Standard>", "Office"],
                 "the entry kept after No")
    finally:
        stop(running)
    print("PASS")


if __name__ == "__main__":
    main()
