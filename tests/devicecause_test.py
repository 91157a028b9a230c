#!/usr/bin/python3
"""Why a port will not open, as a user meets it in the real program under a window manager
(openbox), read as a screen reader does (AT-SPI): the dialog's device line names the program
that holds the device, or ModemManager probing it, before the user clicks, and reads whole;
the "Can't open port" box of a refused open carries the same cause.

Each cause is made for real on a pseudo-terminal: a copy of a small program (sleep) under the
name ModemManager or picocom with the device as its standard input, and a process named minicom
that holds the device's lock. With KELMORA_SHOTS set to a folder, a screenshot of each dialog
goes there.

Usage: with-xvfb.sh dbus-run-session -- test.py KELMORA LIBDIR [unittest options]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import usersession_test as session  # noqa: E402  (takes KELMORA and LIBDIR from argv)

# A process that names itself minicom, takes the device's lock and says so.
LOCKER = """
import ctypes, fcntl, os, sys, time
ctypes.CDLL(None).prctl(15, b"minicom", 0, 0, 0)
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("locked", flush=True)
time.sleep(120)
"""


def setUpModule():
    session.setUpModule()


def tearDownModule():
    session.tearDownModule()


def holds(pid, device, name):
    """Whether process `pid` runs as `name` with `device` open."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() != name:
                return False
        return any(os.path.realpath("/proc/%d/fd/%s" % (pid, fd)) == device
                   for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


class DeviceCauseTest(unittest.TestCase):
    def holder_named(self, name, device):
        """A copy of sleep named `name` with `device` as its standard input."""
        folder = tempfile.mkdtemp(prefix="kelmora-holder-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        program = os.path.join(folder, name)
        shutil.copy("/bin/sleep", program)
        with open(device, "rb+", buffering=0) as tty:
            proc = subprocess.Popen([program, "120"], stdin=tty)
        self.addCleanup(proc.wait, timeout=session.TIMEOUT)
        self.addCleanup(proc.kill)
        self.assertTrue(session.wait_until(lambda: holds(proc.pid, device, name)),
                        "the holder did not start")
        return proc

    def locker(self, device):
        proc = subprocess.Popen([sys.executable, "-c", LOCKER, device], stdout=subprocess.PIPE,
                                text=True)
        self.addCleanup(proc.wait, timeout=session.TIMEOUT)
        self.addCleanup(proc.kill)
        self.assertTrue(session.wait_until(lambda: holds(proc.pid, device, "minicom")),
                        "the locker did not start")
        return proc

    def device_line(self, app, device):
        """The dialog's device line: the label that begins with the device's path."""
        import pyatspi
        return session.wait_until(lambda: next(
            (n for n in session.nodes(app) if n.getRole() == pyatspi.ROLE_LABEL and
             n.name.startswith(device)), None))

    def test_the_device_line_names_each_cause_whole(self):
        import pyatspi
        cases = [
            ("ModemManager", lambda dev: self.holder_named("ModemManager", dev),
             lambda pid: "ModemManager is probing this device, try again in a few seconds"),
            ("picocom", lambda dev: self.holder_named("picocom", dev),
             lambda pid: "held by picocom (pid %d)" % pid),
            ("minicom", self.locker,
             lambda pid: "Device or resource busy (held by minicom (pid %d))" % pid),
        ]
        for name, make, expected in cases:
            with self.subTest(name):
                # The test keeps the master side alone: the holder is the device's only user.
                master, slave = os.openpty()
                self.addCleanup(os.close, master)
                device = os.ttyname(slave)
                os.close(slave)
                holder = make(device)
                run = session.Run(self, args=("--com1", device))
                app = run.accessible()
                session.click_node(session.wait_until(lambda: next(
                    (n for n in session.nodes(app) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                     and n.name == "设置串口"), None)))
                dialog = session.find_window("串口设置")
                self.assertIsNotNone(dialog, "the dialog shows")
                line = self.device_line(app, device)
                self.assertIsNotNone(line, "the device line")
                self.assertEqual(line.name, "%s: %s" % (device, expected(holder.pid)))
                # Wrapped within the dialog's frame, never wider than the dialog.
                box = line.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                frame = line.parent.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                self.assertLessEqual(box.x + box.width, frame.x + frame.width)
                self.assertGreater(box.height, 0)
                shots = os.environ.get("KELMORA_SHOTS")
                if shots:
                    subprocess.run(["import", "-window", "root",
                                    os.path.join(shots, "devicecause-%s.png" % name)],
                                   timeout=session.TIMEOUT, check=False)
                session.xdo("windowactivate", "--sync", dialog)
                run.keys("Escape")
                if name == "minicom":
                    # The lock refuses the open: the box carries the same cause.
                    session.click_node(session.wait_until(lambda: next(
                        (n for n in session.nodes(app) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                         and n.name == "打开串口"), None)))
                    box = session.find_window("COM1")
                    self.assertIsNotNone(box, "the Can't open port box shows")
                    cause = "COM1: %s: %s" % (device, expected(holder.pid))
                    texts = session.wait_until(lambda: {
                        n.name for n in session.nodes(app) if n.getRole() == pyatspi.ROLE_LABEL}
                        & {"Can't open port", cause})
                    self.assertEqual(texts, {"Can't open port", cause})
                    session.xdo("windowactivate", "--sync", box)
                    run.keys("Return")
                run.close_window()
                code, _, err = run.finish()
                self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
