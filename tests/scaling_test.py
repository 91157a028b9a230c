#!/usr/bin/python3
"""The real window at the scale factors desktops use, on a 1280 by 1024 screen and on small ones.

Starts the built kelmora with QT_SCALE_FACTOR 1, 1.25, 1.5 and 2 on the X display of
with-xvfb.sh, takes a screenshot and checks that the page control's frame is drawn on its left
edge (a fractional factor lost that column) and that the whole window lies on the screen. It
runs twice: without a window manager, and under openbox, whose title bar and borders around
the window must lie in the work area too.

On small screens (an X server of their own each, under openbox) the frame lies in the work area,
disconnected and with the command buttons shown; where the window cannot fit even without the
room between its controls, its controls scroll and the program says so on standard error, and
only there. The screens the laptops have, then random sizes and factors (seeded;
KELMORA_SEED replays a run).

Usage: XVFB_SCREEN=1280x1024x24 with-xvfb.sh scaling_test.py KELMORA [unittest options]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from seed import trial_seed  # noqa: E402
from xsession import start_openbox  # noqa: E402

KELMORA = os.path.abspath(sys.argv.pop(1))
TIMEOUT = 30  # seconds; a generous limit against hangs only
SCREEN = (1280, 1024)


def run(*cmd):
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError("%s: %s" % (" ".join(cmd), done.stderr))
    return done.stdout


def row_of_pixels(y, width):
    """The colours of the screen's pixels (0, y) to (width - 1, y), as 0xRRGGBB."""
    shot = os.path.join(tempfile.mkdtemp(prefix="kelmora-shot-"), "screen.png")
    try:
        run("import", "-window", "root", shot)
        text = run("convert", shot, "-crop", "%dx1+0+%d" % (width, y), "+repage",
                   "-depth", "8", "txt:-")
    finally:
        shutil.rmtree(os.path.dirname(shot), ignore_errors=True)
    colours = []
    for line in text.splitlines()[1:]:
        colours.append(int(line.split("#")[1][:6], 16))
    return colours


def x_property(name, window="-root"):
    """The numbers of an X property (CARDINAL), or [] while it is not set."""
    done = subprocess.run(["xprop", *(["-root"] if window == "-root" else ["-id", window]),
                           "-notype", name], capture_output=True, text=True, timeout=TIMEOUT)
    if "=" not in done.stdout:
        return []
    return [int(v) for v in done.stdout.split("=", 1)[1].replace(",", " ").split()]


def grey(colour):
    return ((colour >> 16) + ((colour >> 8) & 0xFF) + (colour & 0xFF)) // 3


class WindowRun(unittest.TestCase):

    def start(self, factor, args=(), errors=subprocess.DEVNULL):
        """Starts the program at `factor`; it ends with the subtest."""
        folder = tempfile.mkdtemp(prefix="kelmora-scale-")
        self.ends.append(lambda: shutil.rmtree(folder, ignore_errors=True))
        program = os.path.join(folder, "kelmora")
        shutil.copy(KELMORA, program)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=factor)
        proc = subprocess.Popen([program, *args], cwd=folder, env=env, stderr=errors)
        self.ends.append(lambda: (proc.kill(), proc.wait(TIMEOUT)))
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tavrel$"],
                                   capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
            if found:
                time.sleep(0.8)  # painted, and placed by the window manager
                # xwininfo, not xdotool: xdotool counts a reparented window's frame twice.
                info = dict(line.strip().split(": ", 1) for line in
                            run("xwininfo", "-id", found[0]).splitlines() if ": " in line)
                window = {"X": int(info["Absolute upper-left X"]),
                          "Y": int(info["Absolute upper-left Y"]),
                          "WIDTH": int(info["Width"]), "HEIGHT": int(info["Height"])}
                window["frame"] = x_property("_NET_FRAME_EXTENTS", found[0]) or [0, 0, 0, 0]
                window["id"] = found[0]
                return window
            self.assertIsNone(proc.poll(), "kelmora ended early")
            time.sleep(0.05)
        self.fail("no window")


class ScalingTest(WindowRun):

    def test_the_page_frame_is_drawn_and_the_window_fits_the_screen(self):
        self.check_each_factor(managed=False)

    def test_under_a_window_manager_the_frame_fits_the_work_area(self):
        wm = start_openbox()
        try:
            self.check_each_factor(managed=True)
        finally:
            wm.terminate()
            wm.wait(TIMEOUT)

    def check_each_factor(self, managed):
        for factor in ("1", "1.25", "1.5", "2"):
            with self.subTest(factor=factor, managed=managed):
                self.ends = []
                try:
                    self.check(factor, managed)
                finally:
                    for end in reversed(self.ends):
                        end()

    def check(self, factor, managed):
        window = self.start(factor)
        left, right, top, bottom = window["frame"]
        if managed:
            self.assertGreater(top, 0, "openbox gave the window no title bar")
        area = x_property("_NET_WORKAREA")[:4] or [0, 0, *SCREEN]
        frame = (window["X"] - left, window["Y"] - top,
                 window["X"] + window["WIDTH"] + right, window["Y"] + window["HEIGHT"] + bottom)
        self.assertGreaterEqual(frame[0], area[0], frame)
        self.assertGreaterEqual(frame[1], area[1], frame)
        self.assertLessEqual(frame[2], area[0] + area[2], frame)
        self.assertLessEqual(frame[3], area[1] + area[3], frame)
        if factor == "1":
            self.assertEqual((window["WIDTH"], window["HEIGHT"]), (638, 517))
        # Across the middle of the page from the window's left edge: the window's
        # background, then the frame's line, darker than both it and the page inside.
        y = window["Y"] + window["HEIGHT"] * 6 // 10
        row = row_of_pixels(y, window["X"] + 60)[window["X"]:]
        background = row[0]
        first = next(i for i, c in enumerate(row) if c != background)
        self.assertLess(grey(row[first]), grey(background) - 40,
                        "column %d: %06x after %06x" % (first, row[first], background))
        self.assertLess(grey(row[first]), grey(row[first + 1]) - 40)


def geometry(window_id):
    """The window's client area on the screen, as xwininfo reads it from the X server."""
    info = dict(line.strip().split(": ", 1) for line in
                run("xwininfo", "-id", window_id).splitlines() if ": " in line)
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]))


def wait_window(name):
    """The first visible window whose title matches `name`, waited for; None if none came."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def frame_of(window_id):
    """The window's frame (left, top, right, bottom) on the screen, its decorations included."""
    x, y, width, height = geometry(window_id)
    left, right, top, bottom = x_property("_NET_FRAME_EXTENTS", window_id)
    return (x - left, y - top, x + width + right, y + height + bottom)


class Display:
    """An X server of its own at `size` (as with-xvfb.sh starts one) with openbox on it; the
    tests' commands reach it through DISPLAY while it runs."""

    def __init__(self, size):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-ac", "-noreset",
                                      "-nolisten", "tcp", "-screen", "0", size + "x24"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)  # Xvfb writes the number and a line end, or exits
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.xvfb.kill()
            raise AssertionError("Xvfb did not start at %s" % size)
        self.saved = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        self.wm = start_openbox()

    def close(self):
        self.wm.terminate()
        self.wm.wait(TIMEOUT)
        self.xvfb.terminate()
        self.xvfb.wait(TIMEOUT)
        if self.saved is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.saved


NEEDS_MORE = "kelmora: the window needs at least"


class SmallScreenTest(WindowRun):

    def fit(self, size, factor, connected):
        """Runs the program on a screen of `size` at `factor` (with the port open where
        `connected`) and checks that its frame lies in the work area; True where the program
        said on standard error that its controls scroll."""
        display = Display(size)
        self.ends = [display.close]
        try:
            errors = tempfile.TemporaryFile(mode="w+")
            self.ends.append(errors.close)
            args = ()
            if connected:
                master, slave = os.openpty()
                self.ends += [lambda: os.close(master), lambda: os.close(slave)]
                args = ("--com1", os.ttyname(slave))
            window = self.start(factor, args, errors)
            if connected:
                # The focus starts on the connect button; the "Connected" box then takes Return.
                run("xdotool", "windowactivate", "--sync", window["id"], "key", "space")
                box = wait_window("^COM1$")
                self.assertTrue(box, "the Connected box shows")
                run("xdotool", "windowactivate", "--sync", box, "key", "Return")
                time.sleep(1)  # the command buttons shown, the window laid out and fitted
            area = x_property("_NET_WORKAREA")[:4]
            frame = frame_of(window["id"])
            fits = (frame[0] >= area[0] and frame[1] >= area[1] and
                    frame[2] <= area[0] + area[2] and frame[3] <= area[1] + area[3])
            errors.seek(0)
            said = NEEDS_MORE in errors.read()
            self.assertTrue(fits, "frame %s, work area %s" % (frame, area))
            return said
        finally:
            for end in reversed(self.ends):
                end()

    def test_the_laptop_screens_fit(self):
        cases = [  # screen, scale factor, port open, the controls scroll
            ("1280x720", "1.5", False, False),
            ("1366x768", "1.5", False, False),
            ("1024x768", "1.5", False, False),
            ("1280x800", "1.5", False, False),
            ("1024x768", "2", False, False),
            ("800x600", "1.5", False, False),
            ("1280x720", "1.5", True, False),
            ("800x600", "1.5", True, False),
            # 513 wide with the command buttons, without any room, on 512.
            ("1024x768", "2", True, True),
            ("800x600", "2", False, True),
        ]
        for size, factor, connected, scrolls in cases:
            with self.subTest(size=size, factor=factor, connected=connected):
                self.assertEqual(self.fit(size, factor, connected), scrolls)

    def test_random_screens_fit_or_say_so(self):
        seed = trial_seed()
        draw = random.Random(seed)
        for trial in range(6):
            size = "%dx%d" % (draw.randrange(640, 1921), draw.randrange(480, 1201))
            factor = draw.choice(["1", "1.25", "1.5", "1.75", "2", "2.5"])
            connected = draw.random() < 0.5
            with self.subTest(trial=trial, size=size, factor=factor, connected=connected):
                self.fit(size, factor, connected)


class HistoryPlaceTest(WindowRun):
    """Ctrl+H opens the history window; its frame lies whole in the work area, and beside the
    main window's frame, covering none of it, wherever a side of the screen has the room."""

    def place(self, size, factor):
        display = Display(size)
        self.ends = [display.close]
        try:
            window = self.start(factor)
            run("xdotool", "windowactivate", "--sync", window["id"], "key", "ctrl+h")
            history_id = wait_window("^Kelmora")
            self.assertTrue(history_id, "Ctrl+H opens the history")
            deadline = time.monotonic() + TIMEOUT
            while not x_property("_NET_FRAME_EXTENTS", history_id) and time.monotonic() < deadline:
                time.sleep(0.1)  # framed by openbox
            time.sleep(0.5)  # placed
            frames = [frame_of(window["id"]), frame_of(history_id)]
            main, history = frames
            area = x_property("_NET_WORKAREA")[:4]
            self.assertGreaterEqual(history[0], area[0], (history, area))
            self.assertGreaterEqual(history[1], area[1], (history, area))
            self.assertLessEqual(history[2], area[0] + area[2], (history, area))
            self.assertLessEqual(history[3], area[1] + area[3], (history, area))
            width = history[2] - history[0]
            height = history[3] - history[1]
            beside = (area[0] + area[2] - main[2] >= width or main[0] - area[0] >= width)
            if beside and main[1] + height <= area[1] + area[3]:
                covers = (min(main[2], history[2]) > max(main[0], history[0]) and
                          min(main[3], history[3]) > max(main[1], history[1]))
                self.assertFalse(covers, "history %s over the main window %s" % (history, main))
        finally:
            for end in reversed(self.ends):
                end()

    def test_the_history_window_lies_on_the_screen(self):
        for size, factor in (("1280x1024", "1"), ("2560x1440", "1"), ("1920x1080", "1"),
                             ("800x600", "1"), ("1366x768", "1.25"), ("992x1393", "1.5")):
            with self.subTest(size=size, factor=factor):
                self.place(size, factor)

    def test_random_screens_keep_the_history_window_on_them(self):
        seed = trial_seed()
        draw = random.Random(seed)
        for trial in range(4):
            # Screens that hold the history's least size (its row of tools) at the factor.
            size = "%dx%d" % (draw.randrange(1024, 2561), draw.randrange(700, 1441))
            factor = draw.choice(["1", "1.25", "1.5"])
            with self.subTest(trial=trial, size=size, factor=factor):
                self.place(size, factor)


if __name__ == "__main__":
    unittest.main(verbosity=2)
