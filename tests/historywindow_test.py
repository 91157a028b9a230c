#!/usr/bin/python3
"""The history window as a user meets it: the real program under openbox, a real Ctrl+H
(XTest), the history's table read the way a screen reader reads it (AT-SPI), and the log
file that --log names, written to the end when SIGTERM, SIGHUP or SIGINT closes the window.

Usage: with-xvfb.sh dbus-run-session -- historywindow_test.py KELMORA LIBDIR [unittest options]
"""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The session's helpers (the program in a folder of its own, openbox and the accessibility
# bus, the AT-SPI walk); it takes KELMORA and LIBDIR from the command line.
import usersession_test as session  # noqa: E402

TIMEOUT = session.TIMEOUT


def setUpModule():
    session.setUpModule()


def tearDownModule():
    session.tearDownModule()


def table_rows(app):
    """The history table's rows as lists of cell texts, as AT-SPI gives them."""
    import pyatspi
    for node in session.nodes(app):
        # "Traffic", or its source text where the desktop's language keeps the Chinese texts.
        if node.getRole() == pyatspi.ROLE_TABLE and node.name in ("Traffic", "收发数据"):
            table = node.queryTable()
            return [[table.getAccessibleAt(r, c).name for c in range(table.nColumns)]
                    for r in range(table.nRows)]
    return None


def log_words(log):
    """The log's lines without their times."""
    with open(log) as f:
        return [line.split(" ", 1)[1].rstrip("\n") for line in f]


class HistoryWindowTest(unittest.TestCase):
    def connected(self, name):
        """kelmora with --log, its port open on a pseudo-terminal whose master is returned,
        and the peer's "AB\\n" sent."""
        master, slave = os.openpty()
        os.set_blocking(master, False)  # every read below has a deadline
        self.addCleanup(os.close, slave)
        self.addCleanup(os.close, master)
        log = os.path.join("/tmp", "kelmora-history-%d-%s.log" % (os.getpid(), name))
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        run = session.Run(self, args=("--com1", os.ttyname(slave), "--log", log))
        run.keys("space")  # the focus starts on the connect button
        box = session.find_window("COM1", timeout=10)
        self.assertIsNotNone(box, "the Connected box shows")
        session.xdo("windowactivate", "--sync", box)
        run.keys("Return")
        os.write(master, b"AB\n")
        return run, master, log

    def test_sighup_and_sigint_write_the_log_to_its_end(self):
        for name, signo in (("SIGHUP", signal.SIGHUP), ("SIGINT", signal.SIGINT)):
            with self.subTest(name):
                run, _, log = self.connected(name)
                # The bytes are in the log within its flush limit, before any signal.
                self.assertTrue(session.wait_until(
                    lambda: os.path.exists(log) and "rx" in open(log).read(), timeout=10))
                run.proc.send_signal(signo)
                status, _, err = run.finish()
                self.assertEqual(status, 0, err)
                words = log_words(log)
                self.assertEqual(words[0], "ev connected")
                self.assertEqual(words[-1], "ev disconnected")

    def test_closing_the_main_window_ends_the_program_with_the_history_open(self):
        run = session.Run(self)
        run.keys("ctrl+h")
        self.assertIsNotNone(session.find_window("Kelmora .*", timeout=10))
        run.close_window()
        status, _, err = run.finish()
        self.assertEqual(status, 0, err)

    def test_ctrl_h_shows_every_block_both_ways_and_the_log_holds_them(self):
        import pyatspi
        run, master, log = self.connected("SIGTERM")
        app = run.accessible()
        buttons = [n for n in session.nodes(app)
                   if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Button1"]
        self.assertTrue(buttons, "the command buttons show")
        session.click_node(buttons[0])  # sends its command, 1
        sent = b""
        deadline = time.monotonic() + 10
        while not sent and time.monotonic() < deadline:
            try:
                sent += os.read(master, 64)
            except BlockingIOError:
                time.sleep(0.05)
        self.assertEqual(sent, b"\x01")

        session.xdo("windowactivate", "--sync", run.window)
        run.keys("ctrl+h")
        self.assertIsNotNone(session.find_window("Kelmora .*", timeout=10),
                             "Ctrl+H opens the history")

        def shown():
            rows = table_rows(app)
            if not rows:
                return None
            kinds = [(row[1], row[2]) for row in rows]
            received = " ".join(row[2] for row in rows if row[1] == "rx")
            if ("ev", "connected") in kinds and ("tx", "01") in kinds and received == "41 42 0A":
                return rows
            return None
        rows = session.wait_until(shown, timeout=10)
        self.assertTrue(rows, "the table shows the open, the bytes both ways: %r"
                        % table_rows(app))
        self.assertEqual(rows[0][1:3], ["ev", "connected"])
        for row in rows:
            self.assertRegex(row[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$")
        self.assertIn("AB.", [row[3] for row in rows if row[1] == "rx"] + [
            "".join(row[3] for row in rows if row[1] == "rx")])

        # SIGTERM closes the window, and with it the port: the log ends with the close.
        run.proc.send_signal(signal.SIGTERM)
        status, _, err = run.finish()
        self.assertEqual(status, 0, err)
        words = log_words(log)
        self.assertEqual(words[0], "ev connected")
        self.assertEqual(words[-1], "ev disconnected")
        self.assertIn("tx 01", words)
        self.assertEqual(" ".join(w[3:] for w in words if w.startswith("rx ")), "41 42 0A")


if __name__ == "__main__":
    unittest.main()
