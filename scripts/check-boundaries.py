#!/usr/bin/python3
"""Checks the layers' boundaries that DEVELOPERS.md states, from the sources' #include lines.

- Each layer includes the headers of the layers below it only (the table LAYERS).
- Only port/ includes the terminal's and the kernel's headers (termios, ioctl, linux/...).
- port/ and the plain-C++ part of platform/ include no Qt.
- serial/ draws no control but its settings dialog.
Prints each breach as file:line and exits 1 if there is any.

Usage: check-boundaries.py [SOURCE_DIR]
"""
import os
import re
import sys

SOURCE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                         os.path.join(os.path.dirname(__file__), ".."))

# Which folders' headers each layer may include (its own always). include/kelmora is the
# component's public face; app/ and designer/ reach the component through it alone.
LAYERS = {
    "port": {"include/kelmora"},
    "platform": set(),
    "serial": {"port", "platform", "include/kelmora"},
    "holder": {"serial", "platform", "include/kelmora"},
    "designer": {"include/kelmora"},
    "app": {"platform", "include/kelmora"},
    "include/kelmora": set(),
}
# The one header of platform/ that port/ may include: an errno in words, plain C++.
SHARED = {"platform/systemerror.h"}
PLAIN_CXX = {"platform/systemerror.h", "platform/systemerror.cpp"}

SYSTEM_ONLY_IN_PORT = re.compile(
    r"<(termios\.h|asm/[^>]*|linux/[^>]*|sys/ioctl\.h|sys/eventfd\.h|sys/sysmacros\.h|pty\.h)>")
QT = re.compile(r"<Q[A-Za-z]*>|<Qt[A-Za-z]*/")
CONTROLS = re.compile(r"<(QPushButton|QLabel|QCheckBox|QLineEdit|QComboBox|QRadioButton|"
                      r"QGroupBox|QDialog|QDialogButtonBox|QSpinBox|QTextEdit|QPainter|"
                      r"QGridLayout|QFormLayout|QVBoxLayout|QHBoxLayout)>")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"][^>"]+[>"])')


def sources(layer):
    folder = os.path.join(SOURCE, layer)
    for name in sorted(os.listdir(folder)):
        if name.endswith((".cpp", ".h")):
            yield "%s/%s" % (layer, name)


def header_homes():
    """Where each header of a layer lives, by its name (the build's include paths are flat)."""
    homes = {}
    for layer in LAYERS:
        for path in sources(layer):
            if path.endswith(".h"):
                homes.setdefault(os.path.basename(path), set()).add(layer)
    return homes


def main():
    homes = header_homes()
    breaches = []
    for layer, allowed in LAYERS.items():
        for path in sources(layer):
            with open(os.path.join(SOURCE, path), encoding="utf-8") as source:
                lines = source.readlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                where = "%s:%d: %s" % (path, number, target)
                if target.startswith('"'):
                    name = target.strip('"')
                    if name.startswith("kelmora/"):
                        owners = {"include/kelmora"}
                    else:
                        owners = homes.get(os.path.basename(name), set())
                    if layer in owners:
                        continue
                    if any(("%s/%s" % (o, os.path.basename(name))) in SHARED for o in owners):
                        continue
                    if owners and not owners & allowed:
                        breaches.append("%s: %s/ may not include a header of %s/" %
                                        (where, layer, "/, ".join(sorted(owners))))
                    continue
                if layer != "port" and SYSTEM_ONLY_IN_PORT.match(target):
                    breaches.append("%s: only port/ includes the terminal's and kernel's headers"
                                    % where)
                if (layer == "port" or path in PLAIN_CXX) and QT.match(target):
                    breaches.append("%s: %s is plain C++, without Qt" % (where, path))
                if (layer == "serial" and CONTROLS.match(target)
                        and not os.path.basename(path).startswith("dialogcomsetup.")):
                    breaches.append("%s: serial/ draws no control but its settings dialog" % where)
    for breach in breaches:
        print(breach)
    if breaches:
        print("%d boundary breach(es); DEVELOPERS.md says which layer may use which" %
              len(breaches))
        return 1
    print("boundaries hold: %d layers checked" % len(LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
