"""What the black-box window tests share: finding the program's windows and controls on the
accessibility bus, pressing them, and waiting for what appears there asynchronously."""
import socket
import subprocess
import time

import pyatspi
from pyatspi import findDescendant


def wait_for(fn, what, timeout=20.0):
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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
