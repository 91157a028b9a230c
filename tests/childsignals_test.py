#!/usr/bin/python3
"""Programs that the real program starts get the stop signals as they would without it.

The program catches SIGTERM, SIGHUP and SIGINT to close its window as a close would. Where no
session bus runs, Qt has libdbus start dbus-launch, which starts dbus-daemon: both
must start with the signal mask of the test itself (nothing of the three blocked), and both
must end on SIGTERM once the window is gone, as they do for any other program.

Runs on an Xvfb display of its own, with the session bus address removed from the
environment. The test process is a child subreaper: the daemons that leave
their parents are its children then, and every process the program started can be found.

Usage: childsignals_test.py KELMORA [unittest options]
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

KELMORA = os.path.abspath(sys.argv.pop(1))
TIMEOUT = 30  # seconds; a generous limit against hangs only
STOP_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGTERM]
PR_SET_CHILD_SUBREAPER = 36


def blocked_stop_signals(pid):
    """The stop signals blocked in process `pid`, or None when it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            status = dict(line.split(":\t", 1) for line in f if ":\t" in line)
    except (FileNotFoundError, ProcessLookupError):
        return None
    mask = int(status["SigBlk"], 16)
    return [s.name for s in STOP_SIGNALS if mask & (1 << (s - 1))]


def processes():
    """{pid: (parent pid, name, state)} of every process that is not a zombie's ghost."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        found[int(entry)] = (int(fields[1]), name, fields[0])
    return found


def descendants(root, leave_out=()):
    """{pid: name} of the living processes below `root`, leaving out `leave_out` and theirs."""
    table = processes()
    below = {}
    frontier = [root]
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, name, state) in table.items():
            if ppid == parent and pid not in leave_out and pid not in below:
                if state != "Z":
                    below[pid] = name
                frontier.append(pid)
    return below


def reap():
    """Collects the exit status of every child that has ended (the daemons left to us)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class ChildSignalsTest(unittest.TestCase):

    def setUp(self):
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.folder = tempfile.mkdtemp(prefix="kelmora-children-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.addCleanup(self.kill_all)
        self.own = blocked_stop_signals(os.getpid())
        self.assertEqual(self.own, [], "the test itself must run with the signals unblocked")

    def kill_all(self):
        for pid in descendants(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.2)
        reap()

    def start_display(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-ac", "-noreset",
                                 "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(lambda: (xvfb.kill(), xvfb.wait(TIMEOUT)))
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                self.assertTrue(chunk, "Xvfb did not start")
                number += chunk
        return xvfb, ":" + number.decode().strip()

    def test_the_daemons_it_starts_take_the_stop_signals(self):
        xvfb, display = self.start_display()
        env = {k: v for k, v in os.environ.items() if not k.startswith("DBUS_")}
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=self.folder,
                   XDG_RUNTIME_DIR=self.folder)
        program = os.path.join(self.folder, "kelmora")
        shutil.copy(KELMORA, program)
        window = subprocess.Popen([program], cwd=self.folder, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        # The accessibility bridge connects to the session bus with the window's first texts.
        deadline = time.monotonic() + TIMEOUT
        started = {}
        while time.monotonic() < deadline:
            started = descendants(os.getpid(), leave_out={xvfb.pid, window.pid})
            started.update(descendants(window.pid))
            if "dbus-daemon" in started.values() and "dbus-launch" in started.values():
                break
            self.assertIsNone(window.poll(), "kelmora ended early")
            time.sleep(0.1)
        self.assertIn("dbus-daemon", started.values(), "no session bus was started: %s" % started)
        for pid, name in started.items():
            self.assertEqual(blocked_stop_signals(pid), self.own,
                             "%s (%d) started with the stop signals blocked" % (name, pid))

        window.send_signal(signal.SIGTERM)
        _, stderr = window.communicate(timeout=TIMEOUT)
        self.assertEqual(window.returncode, 0, stderr)

        # A session bus started this way lives as long as its display, by design; a SIGTERM
        # (what a session's end sends) ends it.
        for pid in descendants(os.getpid(), leave_out={xvfb.pid}):
            os.kill(pid, signal.SIGTERM)
        self.assertEqual(self.wait_for_none(leave_out={xvfb.pid}), {},
                         "still running after SIGTERM")
        xvfb.terminate()
        xvfb.wait(TIMEOUT)

    def wait_for_none(self, leave_out):
        """The processes still below the test after a while (none, as it should be)."""
        deadline = time.monotonic() + TIMEOUT / 3
        left = descendants(os.getpid(), leave_out)
        while left and time.monotonic() < deadline:
            reap()
            time.sleep(0.1)
            left = descendants(os.getpid(), leave_out)
        return left

if __name__ == "__main__":
    unittest.main(verbosity=2)
