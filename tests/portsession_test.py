#!/usr/bin/python3
"""The port settings as a user meets them, in the real program under a window manager
(openbox): settings chosen in the dialog with real clicks and keys (XTest, through xdotool),
the window closed and started again, read back as a screen reader does (AT-SPI).

- The settings chosen (a typed rate of its own, 7 data bits, 2 stop bits, odd parity) are in
  kelmora.ini after OK, and the next start's dialog shows them.
- A connect at 7 data bits on a pseudo-terminal, which carries 8-bit characters only, shows
  "Can't open port" captioned "COM1" with the cause beneath.
- At 8 data bits the connect opens the line at the rate and the stop bits chosen (read back on
  the pseudo-terminal through TCGETS2), and the window shows the port in use.

Usage: with-xvfb.sh dbus-run-session -- test.py KELMORA LIBDIR [unittest options]
"""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import usersession_test as session  # noqa: E402  (takes KELMORA and LIBDIR from argv)

TCGETS2 = 0x802C542A  # struct termios2: four flags, the line discipline, 19 cc, two speeds
TERMIOS2 = struct.Struct("IIIIB19sII")


def setUpModule():
    session.setUpModule()


def tearDownModule():
    session.tearDownModule()


def line_speed(fd):
    raw = fcntl.ioctl(fd, TCGETS2, bytes(TERMIOS2.size))
    fields = TERMIOS2.unpack(raw)
    return fields[2], fields[7]  # c_cflag, c_ospeed


class Start(session.Run):
    """kelmora started in `folder`, kept from an earlier start, when one is given."""

    def __init__(self, test, folder, args):
        if folder is None:
            super().__init__(test, args=args)
            return
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   LD_LIBRARY_PATH=folder, XDG_RUNTIME_DIR=os.path.join(folder, "runtime"))
        self.dir = folder
        self.config = os.path.join(folder, "config.txt")
        self.proc = subprocess.Popen([os.path.join(folder, "kelmora"), *args], cwd=folder,
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        test.addCleanup(self.kill)
        self.window = session.find_window("Tavrel")
        test.assertIsNotNone(self.window, "the window did not show")
        session.xdo("windowactivate", "--sync", self.window)
        time.sleep(0.5)


class PortSessionTest(unittest.TestCase):
    def node(self, app, role, name):
        import pyatspi
        role = getattr(pyatspi, role)
        found = session.wait_until(
            lambda: next((n for n in session.nodes(app) if n.getRole() == role and
                          n.name == name), None), timeout=10)
        self.assertIsNotNone(found, "no %s named %r" % (role, name))
        return found

    def lists(self, app):
        """The dialog's six lists, top to bottom: port, rate, data, stop, parity, flow."""
        import pyatspi

        def found():
            combos = [n for n in session.nodes(app) if n.getRole() == pyatspi.ROLE_COMBO_BOX]
            return combos if len(combos) == 6 else None
        combos = session.wait_until(found, timeout=10)
        self.assertIsNotNone(combos, "the dialog's lists")
        y = lambda n: n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y  # noqa: E731
        return sorted(combos, key=y)

    def edit_of(self, combo):
        import pyatspi
        return next(n for n in session.nodes(combo) if n.getRole() == pyatspi.ROLE_TEXT)

    def open_dialog(self, run, app):
        session.click_node(self.node(app, "ROLE_PUSH_BUTTON", "设置串口"))
        self.assertIsNotNone(session.find_window("串口设置", timeout=10), "the dialog shows")
        return self.lists(app)

    def test_chosen_settings_come_back_at_the_next_start_and_open_the_line(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        args = ("--com1", os.ttyname(slave))

        first = Start(self, None, args)
        app = first.accessible()
        port, rate, data, stop, parity, _ = self.open_dialog(first, app)
        session.click_node(self.edit_of(rate))
        first.keys("ctrl+a", "2", "5", "0", "0", "0", "0")
        session.click_node(self.edit_of(data))
        first.keys("Up")  # "8" to "7"
        session.click_node(self.edit_of(stop))
        first.keys("Down", "Down")  # "1" to "2"
        session.click_node(self.edit_of(parity))
        first.keys("Down")  # "NONE" to "ODD"
        session.click_node(self.node(app, "ROLE_PUSH_BUTTON", "OK"))
        ini = os.path.join(first.dir, "kelmora.ini")
        with open(ini) as f:
            self.assertEqual(f.read(),
                             "port=COM1\nbaud=250000\ndatabits=7\nstopbits=2\nparity=ODD\ndevice=\n")
        first.close_window()
        code, _, err = first.finish()
        self.assertEqual(code, 0, err)

        second = Start(self, first.dir, args)
        app = second.accessible()
        lists = self.open_dialog(second, app)
        self.assertEqual([n.name for n in lists[:5]], ["COM1", "250000", "7", "2", "ODD"])
        session.click_node(self.node(app, "ROLE_PUSH_BUTTON", "Cancel"))

        # 7 data bits on a pseudo-terminal: refused, with the cause beneath the box's text.
        session.click_node(self.node(app, "ROLE_PUSH_BUTTON", "打开串口"))
        box = session.find_window("COM1", timeout=10)
        self.assertIsNotNone(box, "the Can't open port box shows")
        cause = "COM1: %s: 7 data bits are not supported by this device (it gave 8)" % \
            os.ttyname(slave)
        import pyatspi
        texts = session.wait_until(lambda: {n.name for n in session.nodes(app)
                                            if n.getRole() == pyatspi.ROLE_LABEL} &
                                   {"Can't open port", cause}, timeout=10)
        self.assertEqual(texts, {"Can't open port", cause})
        session.xdo("windowactivate", "--sync", box)
        second.keys("Return")

        # 8 data bits: the line opens at the rate and stop bits chosen.
        lists = self.open_dialog(second, app)
        session.click_node(self.edit_of(lists[2]))
        second.keys("Down")  # "7" to "8"
        session.click_node(self.node(app, "ROLE_PUSH_BUTTON", "OK"))
        session.click_node(self.node(app, "ROLE_PUSH_BUTTON", "打开串口"))
        box = session.find_window("COM1", timeout=10)
        self.assertIsNotNone(box, "the Connected box shows")
        session.xdo("windowactivate", "--sync", box)
        second.keys("Return")
        cflag, speed = line_speed(slave)
        self.assertEqual(speed, 250000)
        self.assertTrue(cflag & termios.CSTOPB, "two stop bits")
        self.assertTrue(cflag & termios.PARODD, "odd parity (a pseudo-terminal drops PARENB)")
        status = "COM1 · %s · 250000 8O2" % os.ttyname(slave)
        self.node(app, "ROLE_LABEL", status)
        second.close_window()
        box = session.find_window("COM1", timeout=10)
        self.assertIsNotNone(box, "the DisConnected box of the close shows")
        session.xdo("windowactivate", "--sync", box)
        second.keys("Return")
        code, _, err = second.finish()
        self.assertEqual(code, 0, err)
        with open(ini) as f:
            self.assertEqual(f.read(),
                             "port=COM1\nbaud=250000\ndatabits=8\nstopbits=2\nparity=ODD\ndevice=\n")


if __name__ == "__main__":
    unittest.main()
