#!/usr/bin/python3
"""Checks the layers' boundaries that DEVELOPERS.md states, from the sources' #include lines.

- Each layer includes the headers of the layers below it only (the table LAYERS).
- Only port/ includes the terminal's and the kernel's headers (termios, ioctl, linux/...).
- port/ and the plain-C++ part of platform/ include no Qt.
- serial/ draws no control but its settings dialog.
- No file of app/ depends on itself through others (CIRCLE_FREE): a file depends on each header
  it includes and on the file that defines a function it calls or names. The window's class is
  defined across several files, so its includes alone would not show a circle.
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


# The layers whose files may not depend on themselves through others.
CIRCLE_FREE = ("app",)


def sources(layer):
    folder = os.path.join(SOURCE, layer)
    if not os.path.isdir(folder):
        return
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


COMMENT_OR_TEXT = re.compile(r'^\s*#\s*include[^\n]*|//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                             re.S | re.M)
# A definition starts a line: a return type, then Class::name( or a free name(.
MEMBER_DEFINITION = re.compile(r"^(?![ \t#}])[^;=(]*?\b(\w+)::(~?\w+)\s*\(", re.M)
FREE_DEFINITION = re.compile(r"^(?![ \t#}])(?!return\b)[\w:<>,\s*&]*?[\w>*&]\s+[*&]*(\w+)\s*\([^;]*$",
                             re.M)
CLASS_DECLARATION = re.compile(r"^\s*(?:class|struct)\s+(?:\w+\s+)?(\w+)\b(?!\s*;)", re.M)
# Words before a name that make "name(" a call rather than a declaration.
CALL_AFTER = {"return", "else", "case", "throw", "new", "delete", "co_return", "do"}


def code_of(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as source:
        text = source.read()
    # Comments and texts go, includes stay; line breaks stay, so line starts keep their meaning.
    def blank(match):
        if match.group(0).lstrip().startswith("#"):
            return match.group(0)
        return "\n" * match.group(0).count("\n") or " "
    return COMMENT_OR_TEXT.sub(blank, text)


def names_used(code, name):
    """How `code` mentions `name`: yields the qualifier of each use (None when unqualified).
    A declaration or a definition is no use."""
    for match in re.finditer(r"\b%s\b" % re.escape(name), code):
        before = code[:match.start()]
        after = code[match.end():]
        qualified = re.search(r"(\w+)\s*::\s*$", before)
        if qualified:
            line_start = before.rfind("\n") + 1
            if before[line_start:line_start + 1] not in (" ", "\t") and after.lstrip().startswith("("):
                continue  # the definition itself
            yield qualified.group(1)
            continue
        if re.search(r"(?:->|\.)\s*$", before):
            yield None  # called on an object
            continue
        word = re.search(r"(\w+)\s*[*&]*\s*$", before)
        if word and word.group(1) not in CALL_AFTER and after.lstrip().startswith("("):
            continue  # a declaration: a type, then the name
        if re.search(r"(?:[\w>]\s*[*&]+|>)\s*$", before) and after.lstrip().startswith("("):
            continue  # a declaration returning a template, a pointer or a reference
        yield None


def app_circles(layer):
    """The circles among the files of `layer`: each as a list of files, the first repeated last."""
    files = list(sources(layer))
    codes = {path: code_of(path) for path in files}
    headers = {os.path.basename(p): p for p in files if p.endswith(".h")}
    # Where each class of the layer is declared, and which files define what.
    declared_in = {}
    for path in files:
        if path.endswith(".h"):
            for name in CLASS_DECLARATION.findall(codes[path]):
                declared_in.setdefault(name, path)
    members = {}  # (class, name) -> defining files
    free = {}  # name -> defining files, for names a header of the layer declares
    declared_free = set()
    for path in files:
        if path.endswith(".h"):
            declared_free.update(re.findall(r"\b(\w+)\s*\(", codes[path]))
    for path in files:
        if not path.endswith(".cpp"):
            continue
        for cls, name in MEMBER_DEFINITION.findall(codes[path]):
            if cls in declared_in and name not in (cls, "~" + cls):
                members.setdefault((cls, name), set()).add(path)
        for name in FREE_DEFINITION.findall(codes[path]):
            if name in declared_free and not any(name == n for _, n in members):
                free.setdefault(name, set()).add(path)
    edges = {path: set() for path in files}
    includes = {path: set() for path in files}
    for path in files:
        for target in re.findall(r'^\s*#\s*include\s*"([^"]+)"', codes[path], re.M):
            header = headers.get(os.path.basename(target))
            if header and header != path:
                includes[path].add(header)
    for path in files:
        for header in includes[path]:
            if header == path[:-len(".cpp")] + ".h":
                # A source and its own header are one unit: the source depends on what its
                # header includes, and the header on what its inline code calls.
                edges[path].update(includes[header] - {path})
            else:
                edges[path].add(header)
    for path in files:
        # The headers a file sees: its own includes and theirs.
        seen, todo = set(), [path]
        while todo:
            for header in includes[todo.pop()]:
                if header not in seen:
                    seen.add(header)
                    todo.append(header)
        seen.add(path)
        for (cls, name), definers in members.items():
            if declared_in[cls] not in seen:
                continue
            if any(q in (None, cls) for q in names_used(codes[path], name)):
                edges[path].update(definers - {path})
        for name, definers in free.items():
            if len(definers) == 1 and any(q is None for q in names_used(codes[path], name)):
                edges[path].update(definers - {path})
    # Depth-first search; each circle is reported once, by its first file in order.
    circles, state, stack = [], {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges[node]):
            if state.get(nxt) == "open":
                circles.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for path in files:
        if path not in state:
            visit(path)
    return circles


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
    for layer in CIRCLE_FREE:
        for circle in app_circles(layer):
            breaches.append("%s: %s/ has a circle: %s" % (circle[0], layer, " -> ".join(circle)))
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
