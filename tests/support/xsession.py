"""What the tests that drive the real program under X share: xdotool, waits with a time-out,
a desktop of openbox and the accessibility bus, and a walk over an AT-SPI tree."""
import subprocess
import tempfile
import time

TIMEOUT = 30  # seconds; a generous limit against hangs only


def xdo(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError("xdotool %s: %s" % (" ".join(args), done.stderr))
    return done.stdout


def find_window(title, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                              capture_output=True, text=True, timeout=TIMEOUT)
        if done.stdout.split():
            return done.stdout.split()[0]
        time.sleep(0.1)
    return None


def wait_until(predicate, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def start_openbox():
    """Starts openbox on the display and waits until it manages windows; returns its process.
    An openbox that exits at once (seen under a loaded machine, on a server just started) is
    started again, a few times."""
    for attempt in range(3):
        # Its messages go to a file: a pipe nobody reads would stop a long-lived openbox once
        # full.
        log = tempfile.TemporaryFile(mode="w+")
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                              stderr=log, text=True)
        deadline = time.monotonic() + TIMEOUT
        # The server outlives its clients (-noreset), so the root may still name the check
        # window of an openbox that has ended: only a window that exists and names itself
        # counts.
        while not wm_check_window():
            if wm.poll() is not None or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        else:
            return wm
        wm.kill()
        wm.wait(timeout=TIMEOUT)
        log.seek(0)
        if time.monotonic() > deadline or attempt == 2:
            raise AssertionError("openbox did not start: %s" % log.read())
        time.sleep(0.5)


def wm_check_window():
    """The window manager's check window, or None while no window manager runs."""
    def named_by(window):
        done = subprocess.run(["xprop", *(["-root"] if window == "-root" else ["-id", window]),
                               "-notype", "_NET_SUPPORTING_WM_CHECK"],
                              capture_output=True, text=True, timeout=TIMEOUT)
        return done.stdout.split("# ", 1)[1].strip() if "window id # " in done.stdout else None
    named = named_by("-root")
    return named if named and named_by(named) == named else None


class Desktop:
    """openbox and the accessibility bus on the display of with-xvfb.sh."""

    def __init__(self):
        self.procs = [start_openbox()]
        from Xlib import display as xdisplay
        self.display = xdisplay.Display()
        self.procs.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                                            "--launch-immediately"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(0.5)

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            proc.wait()


def nodes(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            stack.extend(node[i] for i in range(node.childCount))
        except Exception:  # a node gone while walking
            pass
