#!/usr/bin/python3
"""The real program as a user meets it: an X server with a window manager (openbox), real keys
and clicks (XTest, through xdotool), what a screen reader hears (AT-SPI) and, for the file
cases, an unprivileged user (root ignores permissions).

- A read-only config.txt that differs from what a save writes only in form (LF line ends, a
  command written 0x41, 10 lines, a 161st line, no final line break) lets the window close,
  the cause on standard error and the file untouched; with an edit typed, the close keeps the
  window open behind its "Cannot create file" box.
- The "Connected" box is wide enough for the window manager to draw its caption whole: every
  column of pixels that "COM1" makes in a title bar of that window manager is in the box's.
- The eight bit boxes are heard as "Bit 0" to "Bit 7", with a description, and offer no action.
- Line breaks pasted with real keys (Ctrl+A, Ctrl+V of a clipboard that xclip holds) and
  inserted through the accessibility interface arrive as spaces: the close writes 160 lines
  and a restart shows every value where it was.
- A send after the line has hung up (the far end of the pseudo-terminal closed, as an adapter
  pulled out) shows "Send failed: <why>" on the window, with no box.

Usage: with-xvfb.sh dbus-run-session -- test.py KELMORA LIBDIR [unittest options]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import otheruser  # noqa: E402
from xsession import Desktop, find_window, nodes, wait_until, xdo  # noqa: E402

KELMORA = os.path.abspath(sys.argv.pop(1))
LIBDIR = os.path.abspath(sys.argv.pop(1))
NOBODY = 65534
TIMEOUT = 30  # seconds; a generous limit against hangs only

DEFAULTS = ["Button1", "1"] * 20 + ["UpCaption", "1", "DownCaption", "1"] * 30


def lines(values, end="\r\n"):
    return "".join(v + end for v in values).encode()


DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop()


def tearDownModule():
    DESKTOP.close()


class Run:
    """One kelmora in a folder of its own (readable by the other user), beside its config.txt."""

    def __init__(self, test, config=None, mode=0o644, uid=None, args=()):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        if uid is None:
            self.dir = tempfile.mkdtemp(prefix="kelmora-user-", dir="/tmp")
            test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
            os.chmod(self.dir, 0o755)
            program = os.path.join(self.dir, "kelmora")
            shutil.copy(KELMORA, program)
            for name in os.listdir(LIBDIR):
                if name.startswith("libkelmora-lintrex.so"):
                    shutil.copy(os.path.join(LIBDIR, name), self.dir)
            runtime = os.path.join(self.dir, "runtime")
            os.mkdir(runtime, 0o700)
            cmd = [program, *args]
            env.update(LD_LIBRARY_PATH=self.dir, XDG_RUNTIME_DIR=runtime)
        else:
            # The other user may not reach the build tree: the program, its library, a runtime
            # folder and the sanitizers' suppressions go where it can read them.
            stage = otheruser.Stage(uid, prefix="kelmora-user-")
            test.addCleanup(stage.remove)
            self.dir = stage.dir
            cmd = stage.command([stage.program(KELMORA), *args])
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # another user's bus is not its own
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "0"
            env = stage.env(env)
        self.config = os.path.join(self.dir, "config.txt")
        if config is not None:
            with open(self.config, "wb") as f:
                f.write(config)
            if uid is not None:
                os.chown(self.config, uid, uid)
            os.chmod(self.config, mode)
        self.proc = subprocess.Popen(cmd, cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        test.addCleanup(self.kill)
        self.window = find_window("Tavrel")
        test.assertIsNotNone(self.window, "the window did not show")
        xdo("windowactivate", "--sync", self.window)
        time.sleep(0.5)

    def keys(self, *keys):
        xdo("key", "--delay", "60", *keys)
        time.sleep(0.3)

    def close_window(self):
        """Alt+F4, openbox's close."""
        xdo("windowactivate", "--sync", self.window)
        self.keys("alt+F4")

    def finish(self):
        try:
            out, err = self.proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            return None, out, err
        return self.proc.returncode, out, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()

    def accessible(self):
        import pyatspi
        def app():
            desktop = pyatspi.Registry.getDesktop(0)
            for a in desktop:
                if a is not None and a.get_process_id() == self.proc.pid:
                    return a
            return None
        found = wait_until(app)
        if found is None:
            raise AssertionError("the program is not on the accessibility bus")
        return found


def click_node(node):
    import pyatspi
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdo("mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2))
    xdo("click", "1")
    time.sleep(0.3)


def frame_title_columns(window):
    """The columns of pixels of the title bar the window manager drew above `window`."""
    from Xlib import X
    display = DESKTOP.display
    win = display.create_resource_object("window", int(window))
    extents_atom = display.intern_atom("_NET_FRAME_EXTENTS")
    extents = wait_until(lambda: win.get_full_property(extents_atom, 0))
    left, right, top, _ = extents.value
    geometry = win.get_geometry()
    origin = win.translate_coords(display.screen().root, 0, 0)
    x, y = -origin.x - left, -origin.y - top
    width = geometry.width + left + right
    image = display.screen().root.get_image(x, y, width, top, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    return [tuple(data[(row * width + col) * 4:(row * width + col) * 4 + 3]
                  for row in range(top)) for col in range(width)]


def command_edit_of(app):
    """On page "设置2": toggle button 1's down command, the top edit of the last column, once
    the page shows its 40 edits."""
    import pyatspi

    def find():
        edits = [n for n in nodes(app) if n.getRole() == pyatspi.ROLE_TEXT and
                 n.getState().contains(pyatspi.STATE_SHOWING)]
        spots = [(n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS), n) for n in edits]
        if len(spots) != 40:
            return None
        right = max(e.x for e, _ in spots)
        return min(((e.y, n) for e, n in spots if e.x == right), key=lambda s: s[0])[1]
    return find


class Reference:
    """A plain window of our own with `title`, wide enough for any title, framed by openbox."""

    def __init__(self, title):
        from Xlib import X
        display = DESKTOP.display
        root = display.screen().root
        self.window = root.create_window(300, 300, 500, 100, 0, display.screen().root_depth,
                                         X.InputOutput, X.CopyFromParent,
                                         background_pixel=display.screen().white_pixel)
        self.window.set_wm_name(title)
        self.window.map()
        display.sync()
        time.sleep(0.5)
        xdo("windowactivate", "--sync", str(self.window.id))
        time.sleep(0.5)

    def columns(self):
        return frame_title_columns(self.window.id)

    def close(self):
        self.window.destroy()
        DESKTOP.display.sync()
        time.sleep(0.3)


class UserSessionTest(unittest.TestCase):
    def test_an_untouched_readonly_file_never_traps_the_window(self):
        forms = {
            "LF line ends": lines(DEFAULTS, "\n"),
            "a command written 0x41": lines(["Button1", "0x41"] + DEFAULTS[2:]),
            "10 lines": lines(DEFAULTS[:10]),
            "a 161st line": lines(DEFAULTS + ["line 161"]),
            "no final line break": lines(DEFAULTS)[:-2],
        }
        for name, content in forms.items():
            with self.subTest(name):
                run = Run(self, content, 0o444, uid=NOBODY)
                run.close_window()
                code, _, err = run.finish()
                self.assertEqual(code, 0, "the window closes: %s" % err)
                self.assertIn("config.txt: %s: Permission denied" % run.config, err)
                with open(run.config, "rb") as f:
                    self.assertEqual(f.read(), content)

    def test_an_edit_the_close_cannot_save_keeps_the_window(self):
        content = lines(DEFAULTS, "\n")
        run = Run(self, content, 0o444, uid=NOBODY)
        # The focus starts on the connect button; Tab twice reaches the tabs, Right shows
        # "设置1", Tab enters its first edit and selects its text, which "7" replaces.
        run.keys("Tab", "Tab", "Right", "Tab", "7")
        run.close_window()
        box = find_window("Kelmora", timeout=10)
        self.assertIsNotNone(box, "the error box shows")
        self.assertIsNone(run.proc.poll(), "the window stays open")
        xdo("windowactivate", "--sync", box)
        run.keys("Return")
        self.assertIsNone(run.proc.poll())
        with open(run.config, "rb") as f:
            self.assertEqual(f.read(), content)

    def connected(self, test_args=()):
        master, slave = os.openpty()
        self.addCleanup(os.close, slave)
        run = Run(self, args=("--com1", os.ttyname(slave), *test_args))
        run.keys("space")  # the focus starts on the connect button
        box = find_window("COM1", timeout=10)
        self.assertIsNotNone(box, "the Connected box shows")
        return run, master, box

    def test_the_connected_box_shows_its_whole_caption(self):
        # The columns "COM1" adds to a title bar that is wide enough for it: those of a window
        # titled so, less those of one without a title.
        empty = Reference("")
        blank = set(empty.columns())
        empty.close()
        named = Reference("COM1")
        text = wait_until(lambda: set(named.columns()) - blank, timeout=5)
        named.close()
        self.assertTrue(text, "the title bar draws the caption")
        run, master, box = self.connected()
        self.addCleanup(os.close, master)
        xdo("windowactivate", "--sync", box)
        whole = wait_until(lambda: not text - set(frame_title_columns(box)), timeout=5)
        self.assertTrue(whole, "every column of 'COM1' is in the box's title bar")
        run.keys("Return")

    def test_bit_boxes_are_named_and_offer_no_action(self):
        import pyatspi
        run = Run(self)
        app = run.accessible()
        # The toggle buttons are heard as check boxes too, by their captions.
        boxes = {n.name: n for n in nodes(app)
                 if n.getRole() == pyatspi.ROLE_CHECK_BOX and n.name.startswith("Bit")}
        self.assertEqual(sorted(boxes), ["Bit %d" % k for k in range(8)])
        for name, box in boxes.items():
            self.assertIn("last byte received", box.description, name)
            try:
                actions = box.queryAction().nActions
            except NotImplementedError:
                actions = 0
            self.assertEqual(actions, 0, name)
            self.assertFalse(box.getState().contains(pyatspi.STATE_CHECKED), name)
            click_node(box)
            self.assertFalse(box.getState().contains(pyatspi.STATE_CHECKED), name)

    def test_a_line_that_hung_up_shows_why_and_a_send_is_not_kept(self):
        import pyatspi
        run, master, box = self.connected()
        xdo("windowactivate", "--sync", box)
        run.keys("Return")
        os.close(master)  # the line hangs up: the device is gone
        app = run.accessible()

        def label(prefix):
            def found():
                for n in nodes(app):
                    if n.getRole() == pyatspi.ROLE_LABEL and n.name.startswith(prefix):
                        return n.name
                return None
            return found
        # Shown at once right of the tabs, before any click, and without a box.
        self.assertEqual(wait_until(label("COM1："), timeout=10),
                         "COM1：设备已移除，等待重新连接")
        buttons = [n for n in nodes(app)
                   if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Button1"]
        self.assertTrue(buttons, "the command buttons still show: the window waits connected")
        click_node(buttons[0])
        # The click is dropped, not queued for whatever comes back; nothing new to say.
        time.sleep(0.5)
        self.assertIsNone(label("Send failed: ")(), "a send failure shown for a dropped click")
        self.assertIsNone(find_window("Kelmora", timeout=1), "no box")

    def test_pasted_and_inserted_line_breaks_keep_one_value_a_line(self):
        import pyatspi
        run = Run(self)
        # The focus starts on the connect button; Tab twice reaches the tabs, Right shows
        # "设置1", Tab enters push button 1's caption edit.
        clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (clip.kill(), clip.wait(TIMEOUT)))
        clip.stdin.write(b"Pump A\r\nPump B")
        clip.stdin.close()
        time.sleep(0.3)
        run.keys("Tab", "Tab", "Right", "Tab", "ctrl+a", "ctrl+v")
        app = run.accessible()
        pages = [n for n in nodes(app) if n.getRole() == pyatspi.ROLE_PAGE_TAB]
        click_node(next(n for n in pages if n.name == "设置2"))
        edit = wait_until(command_edit_of(app), timeout=10)
        self.assertIsNotNone(edit, "page 设置2 shows its 40 edits")
        text = edit.queryEditableText()
        text.deleteText(0, text.characterCount)
        text.insertText(0, "5\r\n6", len("5\r\n6"))
        run.close_window()
        code, _, err = run.finish()
        self.assertEqual(code, 0, err)
        expected = list(DEFAULTS)
        expected[0] = "Pump A Pump B"
        expected[43] = "5 6"
        with open(run.config, "rb") as f:
            self.assertEqual(f.read(), lines(expected))

        # The restart shows both values in their edits.
        again = Run(self, lines(expected))
        app = again.accessible()
        shown = wait_until(lambda: {n.queryText().getText(0, -1) for n in nodes(app)
                                    if n.getRole() == pyatspi.ROLE_TEXT} >= {"Pump A Pump B"},
                           timeout=10)
        self.assertTrue(shown, "push button 1's caption is loaded")
        click_node(next(n for n in nodes(app)
                        if n.getRole() == pyatspi.ROLE_PAGE_TAB and n.name == "设置2"))
        edit = wait_until(command_edit_of(app), timeout=10)
        self.assertEqual(edit.queryText().getText(0, -1), "5 6")


if __name__ == "__main__":
    unittest.main()
