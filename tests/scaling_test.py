#!/usr/bin/python3
"""The real window at the scale factors desktops use, on a 1280 by 1024 screen.

Starts the built kelmora with QT_SCALE_FACTOR 1, 1.25, 1.5 and 2 on the X display of
with-xvfb.sh, takes a screenshot and checks that the page control's frame is drawn on its left
edge (a fractional factor lost that column) and that the whole window lies on the screen. It
runs twice: without a window manager, and under openbox, whose title bar and borders around
the window must lie in the work area too.

Usage: XVFB_SCREEN=1280x1024x24 with-xvfb.sh scaling_test.py KELMORA [unittest options]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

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


def start_openbox():
    """Starts openbox on the display and waits until it manages windows; returns its process."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + TIMEOUT
    while "window id" not in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
        if wm.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("openbox did not start")
        time.sleep(0.05)
    return wm


def grey(colour):
    return ((colour >> 16) + ((colour >> 8) & 0xFF) + (colour & 0xFF)) // 3


class ScalingTest(unittest.TestCase):

    def start(self, factor):
        """Starts the program at `factor`; it ends with the subtest."""
        folder = tempfile.mkdtemp(prefix="kelmora-scale-")
        self.ends.append(lambda: shutil.rmtree(folder, ignore_errors=True))
        program = os.path.join(folder, "kelmora")
        shutil.copy(KELMORA, program)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=factor)
        proc = subprocess.Popen([program], cwd=folder, env=env, stderr=subprocess.DEVNULL)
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
                return window
            self.assertIsNone(proc.poll(), "kelmora ended early")
            time.sleep(0.05)
        self.fail("no window")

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
