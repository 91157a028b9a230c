#!/usr/bin/python3
"""Regenerates lib/kelmora-lintrex.symbols, the runtime package's symbols file, from a built
libkelmora-lintrex (make symbols).

Symbols already in the file keep the version that added them; new ones get VERSION (the
project's). C++ symbols are written demangled with dpkg-gensymbols' (c++) tag, the same on
every architecture. A library with another SONAME than the file's starts a new file: every
symbol at VERSION. Under the same SONAME a symbol that went away is refused, since programs
built against it would no longer load.

Usage: update-symbols.py LIBRARY VERSION [--symbols FILE]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SYMBOLS = os.path.join(os.path.dirname(HERE), "lib", "kelmora-lintrex.symbols")
# The package's name in the file is #PACKAGE#, which dpkg-gensymbols fills in when it reads the
# file as a template; it writes the name it was given, so it is given one to replace.
PLACEHOLDER = "kelmora-package-name"
# Which package a build depends on to link the library: where dpkg-shlibdeps takes the least
# version a program needs from.
BUILD_DEPENDS = "* Build-Depends-Package: libkelmora-lintrex-dev"


def soname(library):
    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True,
                             check=True).stdout
    found = re.search(r"\(SONAME\).*\[(.+)\]", dynamic)
    if not found:
        sys.exit("update-symbols: %s has no SONAME" % library)
    return found.group(1)


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True,
                         text=True, check=True).stdout
    return out.splitlines()


def to_cplusplus(lines):
    """Mangled C++ entries as (c++) entries; every other line as it is."""
    entry = re.compile(r"^ (_Z\S+)@(\S+) (\S+)$")
    mangled = [entry.match(line).group(1) for line in lines if entry.match(line)]
    plain = iter(demangle(mangled))
    result = []
    for line in lines:
        m = entry.match(line)
        if m:
            result.append(' (c++)"%s@%s" %s' % (next(plain), m.group(2), m.group(3)))
        else:
            result.append(line)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("version")
    parser.add_argument("--symbols", default=SYMBOLS)
    args = parser.parse_args()
    name = soname(args.library)

    template = None
    if os.path.isfile(args.symbols):
        with open(args.symbols) as f:
            if f.readline().split(" ", 1)[0] == name:
                template = args.symbols

    # dpkg-gensymbols reads a package build tree: the library in its multiarch folder.
    arch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                          text=True, check=True).stdout.strip()
    work = tempfile.mkdtemp(prefix="kelmora-symbols-")
    try:
        libdir = os.path.join(work, "root", "usr", "lib", arch)
        os.makedirs(libdir)
        shutil.copy(args.library, os.path.join(libdir, name))
        output = os.path.join(work, "symbols")
        cmd = ["dpkg-gensymbols", "-c0", "-q", "-p" + PLACEHOLDER, "-P" + os.path.join(work, "root"),
               "-v" + args.version, "-O" + output]
        if template:
            cmd.append("-I" + template)
        subprocess.run(cmd, check=True)
        with open(output) as f:
            lines = f.read().splitlines()
    finally:
        shutil.rmtree(work)

    missing = [line for line in lines if line.startswith("#MISSING")]
    if missing:
        sys.exit("update-symbols: symbols went away under the same SONAME %s (raise the major "
                 "version, DEVELOPERS.md):\n%s" % (name, "\n".join(missing)))
    with open(args.symbols, "w") as f:
        lines = [line.replace(" %s " % PLACEHOLDER, " #PACKAGE# ", 1) if i == 0 else line
                 for i, line in enumerate(to_cplusplus(lines))]
        if BUILD_DEPENDS not in lines:
            lines.insert(1, BUILD_DEPENDS)
        f.write("\n".join(lines) + "\n")
    print("update-symbols: %s %s" % (args.symbols, "updated" if template else "started anew"))


if __name__ == "__main__":
    main()
