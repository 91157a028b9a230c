#!/usr/bin/python3
"""The window from the keyboard and through a screen reader, as a user meets it: an X server
with a window manager (openbox), real keys (XTest, through xdotool) and AT-SPI.

- Every one of the 50 command buttons has a key, read from AT-SPI as its action's key binding;
  pressed with XTest it sends its button's byte on a pseudo-terminal (a toggle button: the
  command of the state it leaves, its new state read through AT-SPI), in a random order over
  random configurations, with the seed printed (KELMORA_SEED replays it).
- None of those keys sends anything while the port is closed.
- The connect button's Alt+O opens and closes the port.
- LANG=en_US.UTF-8 shows the English texts, the window's and the port dialog's; C, POSIX and
  Chinese keep the Chinese ones ("Buad Rate" as it stands); in either, Alt with a letter takes
  the focus to each list of the port dialog.
- A toggle button's change of state is announced (AT-SPI's state-changed event).
- Under a dark palette the window draws in its colours, nothing light left (a screenshot).
- Each button's tooltip (its accessible description) shows its key; the receive display is
  heard as one sentence ("Received 65, hex 41") for random bytes.

Usage: with-xvfb.sh dbus-run-session -- keyboard_test.py KELMORA LIBDIR [unittest options]
"""
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from seed import trial_seed  # noqa: E402
from xsession import Desktop, find_window, nodes, wait_until, xdo  # noqa: E402

KELMORA = os.path.abspath(sys.argv.pop(1))
LIBDIR = os.path.abspath(sys.argv.pop(1))
TIMEOUT = 30  # seconds; a generous limit against hangs only
SEED = trial_seed()


def xdotool_key(binding):
    """AT-SPI's key binding ("F1", "Shift+F1", "<Control><Alt>1", "Ctrl+Alt+1") for xdotool."""
    names = {"ctrl": "ctrl", "control": "ctrl", "alt": "alt", "shift": "shift", "meta": "super"}
    parts = []
    rest = binding
    while rest.startswith("<"):
        end = rest.index(">")
        parts.append(names[rest[1:end].lower()])
        rest = rest[end + 1:]
    *mods, key = rest.split("+") if rest != "+" else ["+"]
    parts += [names[m.lower()] for m in mods]
    return "+".join(parts + [key])


DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop()


def tearDownModule():
    DESKTOP.close()


class Line:
    """A pseudo-terminal: the program opens its slave as COM1, the test reads the master."""

    def __init__(self, test):
        self.master, self.slave = os.openpty()
        test.addCleanup(os.close, self.master)
        test.addCleanup(os.close, self.slave)
        self.path = os.ttyname(self.slave)

    def read(self, count, timeout=5):
        got = b""
        deadline = time.monotonic() + timeout
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                break
            got += os.read(self.master, count - len(got))
        return got

    def quiet(self, timeout=0.5):
        """Whatever arrives within `timeout`: nothing, when nothing was sent."""
        return self.read(1, timeout)


class Run:
    """One kelmora in a folder of its own, beside its config.txt, on `line`."""

    def __init__(self, test, line, config=None, lang="C.UTF-8", env=None):
        self.dir = tempfile.mkdtemp(prefix="kelmora-keys-", dir="/tmp")
        test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        program = os.path.join(self.dir, "kelmora")
        shutil.copy(KELMORA, program)
        for name in os.listdir(LIBDIR):
            if name.startswith("libkelmora-lintrex.so"):
                shutil.copy(os.path.join(LIBDIR, name), self.dir)
        translations = os.path.join(os.path.dirname(KELMORA), "translations")
        if os.path.isdir(translations):  # found beside the program, as in the build tree
            shutil.copytree(translations, os.path.join(self.dir, "translations"))
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        if config is not None:
            with open(os.path.join(self.dir, "config.txt"), "wb") as f:
                f.write(config)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   LD_LIBRARY_PATH=self.dir, XDG_RUNTIME_DIR=runtime, LANG=lang, LC_ALL="",
                   LANGUAGE="", **(env or {}))
        self.proc = subprocess.Popen([program, "--com1", line.path], cwd=self.dir, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        test.addCleanup(self.kill)
        self.window = find_window("Tavrel")
        test.assertIsNotNone(self.window, "the window did not show")
        self.activate()

    def activate(self):
        xdo("windowactivate", "--sync", self.window)
        time.sleep(0.3)

    def keys(self, *keys, pause=0.25):
        xdo("key", "--delay", "60", *keys)
        time.sleep(pause)

    def kill(self):
        if self.proc.returncode is not None:
            return  # ended and waited for already
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate(timeout=TIMEOUT)

    def accessible(self):
        import pyatspi

        def app():
            for a in pyatspi.Registry.getDesktop(0):
                if a is not None and a.get_process_id() == self.proc.pid:
                    return a
            return None
        found = wait_until(app)
        if found is None:
            raise AssertionError("the program is not on the accessibility bus")
        return found

    def dismiss_box(self, title="COM1"):
        box = find_window(title, timeout=10)
        if box is None:
            raise AssertionError("the %s box did not show" % title)
        xdo("windowactivate", "--sync", box)
        self.keys("Return")
        self.activate()


def random_config(rng):
    """160 lines: a caption and a command for each push button, then up caption, up command,
    down caption and down command for each toggle button; commands 0 to 255."""
    values, expect = [], {}
    for i in range(1, 21):
        command = rng.randrange(256)
        values += ["P%d" % i, str(command)]
        expect[("push", i)] = command
    for j in range(1, 31):
        up, down = rng.randrange(256), rng.randrange(256)
        values += ["U%d" % j, str(up), "D%d" % j, str(down)]
        expect[("toggle", j)] = (up, down)
    return "".join(v + "\r\n" for v in values).encode(), expect


def command_buttons(app):
    """The 50 command buttons by (kind, number), found by their captions P<i> and U<j>/D<j>."""
    import pyatspi
    found = {}
    for n in nodes(app):
        name = n.name or ""
        if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and name[:1] == "P" and name[1:].isdigit():
            found[("push", int(name[1:]))] = n
        elif (n.getRole() == pyatspi.ROLE_CHECK_BOX and name[:1] in "UD"
              and name[1:].isdigit()):
            found[("toggle", int(name[1:]))] = n
    return found


def binding(node):
    action = node.queryAction()
    return action.getKeyBinding(0) if action.nActions else ""


def checked(node, cached=True):
    import pyatspi
    if not cached:
        node.clearCache()
    return node.getState().contains(pyatspi.STATE_CHECKED)


# The port dialog's keys: the letter, the label's original text and its English one.
DIALOG_KEYS = [("p", "Port", "Port"), ("b", "Buad Rate", "Baud rate"),
               ("d", "Data Bits", "Data bits"), ("s", "Stop Bits", "Stop bits"),
               ("a", "Parity", "Parity")]


def focused_list(app):
    """The text of the label in the row of the combo box that has the focus, or None."""
    import pyatspi

    def middle(node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.y + e.height / 2
    try:
        everything = list(nodes(app))
        focused = [n for n in everything if n.getRole() == pyatspi.ROLE_COMBO_BOX
                   and n.getState().contains(pyatspi.STATE_FOCUSED)]
        if not focused:
            return None
        y = middle(focused[0])
        labels = [n for n in everything if n.getRole() == pyatspi.ROLE_LABEL
                  and n.getState().contains(pyatspi.STATE_SHOWING) and abs(middle(n) - y) < 6]
    except Exception:  # a slow program (a sanitizer build) did not answer in time: ask again
        return None
    return labels[0].name if len(labels) == 1 else None


class KeyboardTest(unittest.TestCase):
    def test_every_button_key_sends_its_byte_only_while_connected(self):
        rng = random.Random(SEED)
        config, expect = random_config(rng)
        line = Line(self)
        run = Run(self, line, config)
        app = run.accessible()
        buttons = command_buttons(app)
        self.assertEqual(len(buttons), 50, sorted(buttons))
        keys = {which: binding(node) for which, node in buttons.items()}
        for which, key in keys.items():
            self.assertTrue(key, "%s %d has a key binding" % which)
        self.assertEqual(len(set(keys.values())), 50, "every key is a button's own: %s" % keys)
        for which, node in buttons.items():
            self.assertIn("(%s)" % keys[which], node.description, "the tooltip shows the key")

        # Disconnected: the buttons are hidden and no key sends.
        for which in rng.sample(sorted(keys), 12):
            run.keys(xdotool_key(keys[which]), pause=0.05)
        self.assertEqual(line.quiet(), b"", "a key sent while the port was closed")

        run.keys("alt+o")  # the connect button's key
        run.dismiss_box()
        self.assertEqual(line.quiet(), b"")

        # Each button pressed in a random order; a toggle button two or three times.
        presses = [w for w in keys for _ in range(1 if w[0] == "push" else rng.choice((2, 3)))]
        rng.shuffle(presses)
        down = {j: False for j in range(1, 31)}
        for which in presses:
            run.keys(xdotool_key(keys[which]), pause=0.15)  # a key's click comes 100 ms later
            if which[0] == "push":
                want = expect[which]
            else:
                up_command, down_command = expect[which]
                want = down_command if down[which[1]] else up_command
                down[which[1]] = not down[which[1]]
            got = line.read(1)
            self.assertEqual(got, bytes([want]), "%s %d, key %s (seed %d)"
                             % (which[0], which[1], keys[which], SEED))
            if which[0] == "toggle":
                node = buttons[which]
                want_down = down[which[1]]
                self.assertTrue(wait_until(lambda: checked(node) == want_down, 5),
                                "toggle %d reads %s after %s (seed %d)" % (
                                    which[1], "up" if want_down else "down", keys[which], SEED))
                self.assertEqual(checked(node, cached=False), want_down)
                caption = ("D%d" if down[which[1]] else "U%d") % which[1]
                self.assertEqual(node.name, caption)
        self.assertEqual(line.quiet(), b"", "one byte a press")

        # The receive display is heard as one sentence, for any byte received.
        for value in rng.sample(range(256), 6) + [0, 255]:
            os.write(line.master, bytes([value]))
            sentence = "Received %d, hex %02X" % (value, value)
            heard = wait_until(lambda: any(n.name == sentence for n in nodes(app)), 5)
            self.assertTrue(heard, "%r is heard (seed %d)" % (sentence, SEED))

        run.keys("alt+o")
        run.dismiss_box("COM1")
        for which in rng.sample(sorted(keys), 12):
            run.keys(xdotool_key(keys[which]), pause=0.05)
        self.assertEqual(line.quiet(), b"", "a key sent after the port was closed")

    def test_a_toggle_keys_change_of_state_is_announced(self):
        """A screen reader hears each change of a toggle button's state as it happens: an
        object:state-changed:checked event from the button, 1 going down and 0 coming up."""
        import pyatspi
        from gi.repository import GLib
        rng = random.Random(SEED + 1)
        config, expect = random_config(rng)
        line = Line(self)
        run = Run(self, line, config)
        run.accessible()
        run.keys("alt+o")
        run.dismiss_box()
        heard = []

        def listener(event):
            if event.source is not None and event.source.get_process_id() == run.proc.pid:
                heard.append(event.detail1)
        pyatspi.Registry.registerEventListener(listener, "object:state-changed:checked")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, listener,
                        "object:state-changed:checked")
        context = GLib.MainContext.default()

        def pump(until):
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not until():
                context.iteration(False)
                time.sleep(0.01)
        j = rng.randrange(1, 31)
        key = binding(command_buttons(run.accessible())[("toggle", j)])
        for n in range(1, 5):
            run.keys(xdotool_key(key), pause=0.15)
            pump(lambda: len(heard) >= n)
            self.assertEqual(heard, [1, 0, 1, 0][:n], "toggle %d by %s (seed %d)" % (j, key, SEED))
        up, down = expect[("toggle", j)]
        self.assertEqual(line.read(4), bytes([up, down, up, down]))

    def test_a_key_held_down_presses_once(self):
        """A key held down, whose press the keyboard repeats, presses its button once, as a
        mouse button held down clicks once: a relay behind a toggle button does not chatter."""
        rng = random.Random(SEED + 2)
        config, expect = random_config(rng)
        line = Line(self)
        run = Run(self, line, config)
        keys = {w: binding(n) for w, n in command_buttons(run.accessible()).items()}
        run.keys("alt+o")
        run.dismiss_box()
        for which in [("push", rng.randrange(1, 21)), ("toggle", rng.randrange(1, 31))]:
            key = xdotool_key(keys[which])
            xdo("keydown", key)
            time.sleep(1.5)  # the X server repeats a held key after 660 ms, 25 times a second
            xdo("keyup", key)
            want = expect[which] if which[0] == "push" else expect[which][0]
            self.assertEqual(line.read(1), bytes([want]), "%s %d" % which)
            self.assertEqual(line.quiet(1.0), b"", "%s %d held down (%s) sent again, seed %d"
                             % (which[0], which[1], keys[which], SEED))

    def test_the_texts_follow_the_desktops_language(self):
        import pyatspi
        cases = [  # LANG, connect button, first page, settings dialog's title and baud label
            ("en_US.UTF-8", "Open port", "Operation", "Port settings", "Baud rate"),
            ("en_GB.UTF-8", "Open port", "Operation", "Port settings", "Baud rate"),
            ("C.UTF-8", "打开串口", "操作", "串口设置", "Buad Rate"),
            ("C", "打开串口", "操作", "串口设置", "Buad Rate"),
            ("POSIX", "打开串口", "操作", "串口设置", "Buad Rate"),
            ("zh_CN.UTF-8", "打开串口", "操作", "串口设置", "Buad Rate"),
            ("zh_TW.UTF-8", "打开串口", "操作", "串口设置", "Buad Rate"),
        ]
        for lang, connect, page, title, baud in cases:
            with self.subTest(lang):
                line = Line(self)
                run = Run(self, line, lang=lang)
                try:
                    app = run.accessible()
                    names = {n.name for n in nodes(app)}
                    self.assertIn(connect, names)
                    tabs = {n.name for n in nodes(app) if n.getRole() == pyatspi.ROLE_PAGE_TAB}
                    self.assertIn(page, tabs)
                    run.keys("alt+s")  # the settings button's key opens the port dialog
                    # Read through AT-SPI: xdotool matches WM_NAME, which Xlib writes as
                    # Latin-1 under the C locale.
                    shown = wait_until(lambda: any(
                        n.getRole() == pyatspi.ROLE_DIALOG and n.name == title
                        for n in nodes(app)), 10)
                    self.assertTrue(shown, "the dialog titled %r shows" % title)
                    heard = wait_until(lambda: any(n.getRole() == pyatspi.ROLE_LABEL and n.name == baud
                                                   for n in nodes(app)), 10)
                    self.assertTrue(heard, "the dialog's label %r" % baud)
                    # Alt with a letter takes the focus to its list, whichever the language.
                    english = baud == "Baud rate"
                    for letter, source, translated in DIALOG_KEYS:
                        label = translated if english else source
                        run.keys("alt+" + letter)
                        focused = wait_until(lambda: focused_list(app) == label, 5)
                        self.assertTrue(focused, "Alt+%s reaches %r, not %r"
                                        % (letter.upper(), label, focused_list(app)))
                    run.keys("Escape")
                    # The history's button and window speak the same language as the rest.
                    history, pause = ("History", "Pause") if english else ("历史", "暂停")
                    self.assertIn(history, {n.name for n in nodes(app)
                                            if n.getRole() == pyatspi.ROLE_PUSH_BUTTON})
                    run.activate()
                    run.keys("ctrl+h")
                    opened = wait_until(lambda: any(
                        app[i].name == history for i in range(app.childCount)), 10)
                    self.assertTrue(opened, "the history window named %r shows: %r" % (
                        history, [app[i].name for i in range(app.childCount)]))
                    self.assertIn(pause, {n.name for n in nodes(app)})
                finally:
                    run.kill()

    def test_a_dark_palette_is_followed_everywhere(self):
        """Qt's KDE theme takes the palette from kdeglobals: the window, connected, with two
        toggle buttons down, draws in the dark colours, with nothing of a light palette left."""
        home = tempfile.mkdtemp(prefix="kelmora-dark-", dir="/tmp")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        roles = {"Window": "35,38,41", "Button": "49,54,59", "View": "27,30,32",
                 "Selection": "61,174,233", "Tooltip": "49,54,59"}
        with open(os.path.join(home, "kdeglobals"), "w") as f:
            for role, background in roles.items():
                f.write("[Colors:%s]\nBackgroundNormal=%s\nForegroundNormal=239,240,241\n"
                        % (role, background))
        line = Line(self)
        run = Run(self, line, env=dict(XDG_CURRENT_DESKTOP="KDE", KDE_SESSION_VERSION="5",
                                       XDG_CONFIG_HOME=home))
        run.keys("alt+o")
        run.dismiss_box()
        run.keys("ctrl+1", "ctrl+3", "F2")
        self.assertEqual(line.read(3), b"\x01\x01\x01")
        os.write(line.master, b"A")
        time.sleep(0.5)
        shot = os.path.join(os.environ.get("KELMORA_SCREENSHOTS") or home, "dark-palette.png")
        subprocess.run(["import", "-window", run.window, shot], check=True, timeout=TIMEOUT)
        # Luminance of every pixel, from ImageMagick's grey rendering of the shot.
        grey = subprocess.run(["convert", shot, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                              capture_output=True, check=True, timeout=TIMEOUT).stdout
        light = sum(1 for v in grey if v > 160) / len(grey)
        print("dark palette: %.1f %% of the window's pixels are light; %s" % (100 * light, shot))
        self.assertLess(light, 0.08, "a light area in a dark palette (see %s)" % shot)


if __name__ == "__main__":
    unittest.main()
