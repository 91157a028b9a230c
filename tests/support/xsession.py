"""What the tests that drive the real program under X share: xdotool, waits with a time-out,
a desktop of openbox and the accessibility bus, and a walk over an AT-SPI tree."""
import subprocess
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


class Desktop:
    """openbox and the accessibility bus on the display of with-xvfb.sh."""

    def __init__(self):
        self.procs = []
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from Xlib import display as xdisplay
        self.display = xdisplay.Display()
        root = self.display.screen().root
        check = self.display.intern_atom("_NET_SUPPORTING_WM_CHECK")
        if not wait_until(lambda: root.get_full_property(check, 0) is not None):
            raise RuntimeError("openbox did not start")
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
