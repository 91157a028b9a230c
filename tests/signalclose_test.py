#!/usr/bin/python3
"""Signals end the real program as a close of its window does.

Runs the built kelmora on the X display of with-xvfb.sh, edits a caption with real key
presses (XTest, through xdotool), sends SIGTERM, SIGHUP or SIGINT and checks the exit status,
standard error and config.txt afterwards: saved and status 0; with a read-only file (as an
unprivileged user, since root ignores permissions) the cause on standard error, status 1 and
the file untouched; with the port open (a pseudo-terminal as COM1) the port closed first, and
with its "Connected" box still unanswered the box closed too; and on a line whose device reads
nothing, after random clicks of push button 1 whose sends wait for the line, the program ends
within the close's bound (seeded: KELMORA_SEED replays a run).

Usage: with-xvfb.sh signalclose_test.py KELMORA [unittest options]
"""
import errno
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import otheruser  # noqa: E402
from seed import trial_seed  # noqa: E402

KELMORA = os.path.abspath(sys.argv.pop(1))
NOBODY = 65534
TIMEOUT = 30  # seconds; a generous limit against hangs only
CLOSE_BOUND_S = 1.5  # the longest a close may take, whatever the line does (README)

DEFAULTS = ["Button1", "1"] * 20 + ["UpCaption", "1", "DownCaption", "1"] * 30


def crlf(values):
    return "".join(v + "\r\n" for v in values).encode()


def xdo(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError("xdotool %s: %s" % (" ".join(args), done.stderr))
    return done.stdout


def find_window(title):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                          capture_output=True, text=True, timeout=TIMEOUT)
    lines = done.stdout.split()
    return lines[0] if lines else None


class Run:
    """One kelmora process in a folder of its own, beside its config.txt."""

    def __init__(self, test, config=None, mode=0o644, uid=None, env=None):
        full_env = dict(os.environ, QT_QPA_PLATFORM="xcb", **(env or {}))
        if uid is None:
            self.dir = tempfile.mkdtemp(prefix="kelmora-signal-", dir="/tmp")
            test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
            program = os.path.join(self.dir, "kelmora")
            shutil.copy(KELMORA, program)
            cmd = [program]
        else:
            # The other user may not reach the build tree: the program, its library, an X
            # authority and a runtime folder of its own go where it can read them.
            stage = otheruser.Stage(uid, prefix="kelmora-signal-")
            test.addCleanup(stage.remove)
            self.dir = stage.dir
            cmd = stage.command([stage.program(KELMORA)])
            full_env = stage.env(full_env)
        self.config = os.path.join(self.dir, "config.txt")
        if config is not None:
            with open(self.config, "wb") as f:
                f.write(config)
            if uid is not None:
                os.chown(self.config, uid, uid)
            os.chmod(self.config, mode)
        self.proc = subprocess.Popen(cmd, cwd=self.dir, env=full_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        test.addCleanup(self.kill)
        self.window = self.wait_for("Tavrel")
        time.sleep(0.3)
        geometry = dict(line.split("=") for line in
                        xdo("getwindowgeometry", "--shell", self.window).split())
        self.height = int(geometry["HEIGHT"])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()

    def wait_for(self, title):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            window = find_window(title)
            if window is not None:
                return window
            if self.proc.poll() is not None:
                raise AssertionError("kelmora ended early with status %d: %s"
                                     % (self.proc.returncode, self.proc.communicate()[1]))
            time.sleep(0.05)
        raise AssertionError("no window '%s'" % title)

    def wait_gone(self, title):
        deadline = time.monotonic() + TIMEOUT
        while find_window(title) is not None and time.monotonic() < deadline:
            time.sleep(0.05)

    def type_caption_1(self, text):
        """Types `text` over push button 1's caption: a click into the window's margin makes
        it active with the focus on "打开串口"; Shift+Tab goes back to the tab bar, Right shows
        "设置1", Tab enters its first edit."""
        xdo("mousemove", "--window", self.window, "300", str(self.height - 3), "click", "1")
        time.sleep(0.3)
        xdo("key", "--delay", "50", "shift+Tab", "Right", "Tab", "ctrl+a")
        xdo("type", "--delay", "30", text)
        time.sleep(0.3)

    def click_connect(self):
        xdo("mousemove", "--window", self.window, "50", "28", "click", "1")  # "打开串口"

    def click_push_button_1(self):
        xdo("mousemove", "--window", self.window, "93", "113", "click", "1")

    def end(self, signo):
        self.proc.send_signal(signo)
        try:
            _, stderr = self.proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("no end after signal %d: %s" % (signo, self.proc.communicate()[1]))
        return self.proc.returncode, stderr

    def lines(self):
        with open(self.config, "rb") as f:
            data = f.read()
        self.assert_written_form(data)
        return data.decode().split("\r\n")[:-1]

    @staticmethod
    def assert_written_form(data):
        assert data.endswith(b"\r\n") and data.count(b"\r\n") == 160, data[:200]


SIGNALS = [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP), ("SIGINT", signal.SIGINT)]


class SignalCloseTest(unittest.TestCase):

    def test_each_signal_saves_the_edit_and_ends_with_status_0(self):
        for name, signo in SIGNALS:
            with self.subTest(name):
                run = Run(self)
                run.type_caption_1("By" + name)
                status, stderr = run.end(signo)
                self.assertEqual(status, 0, stderr)
                self.assertEqual(run.lines(), ["By" + name] + DEFAULTS[1:])
                self.assertNotIn("kelmora:", stderr)

    def test_a_read_only_file_gives_its_cause_on_stderr_and_status_1(self):
        # Root may write any file: the program then runs as the unprivileged user.
        uid = NOBODY if os.geteuid() == 0 else None
        before = crlf(DEFAULTS)
        run = Run(self, config=before, mode=0o444, uid=uid)
        run.type_caption_1("Lost")
        status, stderr = run.end(signal.SIGTERM)
        self.assertEqual(status, 1, stderr)
        self.assertIn("kelmora: Cannot create file %s" % run.config, stderr)
        with open(run.config, "rb") as f:
            self.assertEqual(f.read(), before)

    def open_port(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        device = os.ttyname(slave)
        os.close(slave)
        return master, device

    def fill(self, device):
        """Fills the line from a descriptor of its own until it takes no more: the device at
        the far end (the master, never read) has stopped reading. The descriptor stays open,
        since the last close of the line would discard what it holds."""
        fd = os.open(device, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        tty.setraw(fd)  # as a serial line is: a line discipline that drops nothing
        empty = 0
        while empty < 3:
            took = 0
            for size in (4096, 1):
                try:
                    while True:
                        took += os.write(fd, b"U" * size)
                except OSError as e:
                    if e.errno != errno.EAGAIN:
                        raise
            empty = empty + 1 if took == 0 else 0
            time.sleep(0.02)

    def held(self, run, device):
        fds = "/proc/%d/fd" % run.proc.pid
        return device in {os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)}

    def test_with_the_port_open_the_signal_closes_it_and_saves(self):
        _, device = self.open_port()
        run = Run(self, env={"KELMORA_COM1": device})
        run.type_caption_1("Connected")
        run.click_connect()
        run.wait_for("COM1")  # "Connected"
        self.assertTrue(self.held(run, device))
        time.sleep(0.2)
        xdo("key", "Return")
        run.wait_gone("COM1")
        status, stderr = run.end(signal.SIGTERM)
        self.assertEqual(status, 0, stderr)
        self.assertIn("kelmora: COM1: DisConnected", stderr, "the port was closed first")
        self.assertEqual(run.lines()[0], "Connected")

    def test_an_unanswered_box_does_not_hold_the_signal_up(self):
        _, device = self.open_port()
        run = Run(self, env={"KELMORA_COM1": device})
        run.type_caption_1("Unanswered")
        run.click_connect()
        run.wait_for("COM1")  # "Connected", left open
        status, stderr = run.end(signal.SIGHUP)
        self.assertEqual(status, 0, stderr)
        self.assertIn("kelmora: COM1: DisConnected", stderr)
        self.assertEqual(run.lines()[0], "Unanswered")

    def test_a_stop_signal_after_clicks_on_a_stalled_line_ends_within_the_bound(self):
        # Each click's send waits up to a second for the one before it; the signal must not wait
        # behind the clicks still queued, nor the close behind the write under way.
        seed = trial_seed()
        rnd = random.Random(seed)
        for trial in range(3):
            clicks = rnd.randint(1, 10)
            with self.subTest(seed=seed, trial=trial, clicks=clicks):
                _, device = self.open_port()
                run = Run(self, env={"KELMORA_COM1": device, "KELMORA_TRACE": "1"})
                self.fill(device)
                run.click_connect()
                run.wait_for("COM1")  # "Connected"
                time.sleep(0.2)
                xdo("key", "Return")
                run.wait_gone("COM1")
                for _ in range(clicks):
                    run.click_push_button_1()
                    time.sleep(rnd.uniform(0, 0.1))
                time.sleep(rnd.uniform(0, 0.3))
                start = time.monotonic()
                status, stderr = run.end(rnd.choice(SIGNALS)[1])
                took = time.monotonic() - start
                print("trial %d: %d clicks, %d sends, ended %.3f s after the signal"
                      % (trial, clicks, stderr.count("Write(1)"), took))
                self.assertIn("Write(1) -> pending", stderr, "the line was not stalled")
                self.assertEqual(status, 0, stderr[-2000:])
                self.assertIn("kelmora: COM1: DisConnected", stderr)
                self.assertLess(took, CLOSE_BOUND_S, "the program ended %.2f s after the signal"
                                % took)


if __name__ == "__main__":
    unittest.main(verbosity=2)
