#!/usr/bin/python3
"""Compares libkelmora-lintrex's binary interface with the last release's.

Builds the last release's library from its commit (named in abi/last-release) and runs abidiff
on the two libraries, limited to the types of their public headers. Under the same SONAME any
change that abidiff reports fails (a removed symbol, and also a changed type, such as a data
member added to a class that programs allocate themselves); added symbols pass and are left
out of the report. A change found harmless on review goes into abi/abidiff.suppr (abidiff's
suppression format).
Under a new SONAME the report is printed and the check passes, since programs built against
the old library keep the old one.

Usage: abi-check.py BUILD_DIR [--source DIR] [--work DIR]
  BUILD_DIR  a configured build folder of this tree whose library is built
  --source   the tree whose headers BUILD_DIR was built from (default: this checkout)
  --work     where the release is unpacked and built (default: BUILD_DIR/abi-release); kept,
             so a later run rebuilds nothing
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
LIBRARY = "libkelmora-lintrex.so"

# abidiff's exit status is a set of bits.
ABIDIFF_ERROR = 1
ABIDIFF_USAGE_ERROR = 2
ABIDIFF_CHANGE = 4
ABIDIFF_INCOMPATIBLE_CHANGE = 8


def run(cmd, **kw):
    print("+ " + " ".join(cmd), flush=True)
    return subprocess.run(cmd, **kw)


def last_release(source):
    """The version and commit of the last release, from abi/last-release."""
    fields = {}
    with open(os.path.join(source, "abi", "last-release")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, value = line.split(None, 1)
                fields[key] = value
    return fields["version"], fields["commit"]


def unpack(source, commit, tree):
    """The release's files in `tree`, from the repository's history (no checkout is touched)."""
    stamp = os.path.join(tree, ".commit")
    if os.path.isfile(stamp) and open(stamp).read() == commit:
        return
    found = run(["git", "-C", source, "cat-file", "-e", commit + "^{commit}"])
    if found.returncode != 0:
        # A shallow clone lacks it: its origin has it.
        run(["git", "-C", source, "fetch", "--quiet", "origin", commit])
        found = run(["git", "-C", source, "cat-file", "-e", commit + "^{commit}"])
    if found.returncode != 0:
        sys.exit("abi-check: commit %s is not in the history of %s (a shallow clone?)"
                 % (commit, source))
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    archive = subprocess.Popen(["git", "-C", source, "archive", commit], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", tree], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        sys.exit("abi-check: git archive %s failed" % commit)
    with open(stamp, "w") as f:
        f.write(commit)


def build_library(tree, build):
    """Only the library target, without tests or the Designer plugin: the check stays cheap."""
    configure = run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DKELMORA_TESTS=OFF", "-DKELMORA_DESIGNER=OFF"],
                    stdout=subprocess.DEVNULL)
    if configure.returncode != 0:
        sys.exit("abi-check: configuring the release failed")
    jobs = str(os.cpu_count() or 1)
    built = run(["cmake", "--build", build, "-j", jobs, "--target", "kelmora_lintrex"],
                stdout=subprocess.DEVNULL)
    if built.returncode != 0:
        sys.exit("abi-check: building the release's library failed")
    return os.path.join(build, "lib", LIBRARY)


def soname(library):
    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True,
                             check=True).stdout
    for line in dynamic.splitlines():
        if "(SONAME)" in line:
            return line.split("[", 1)[1].rstrip("]")
    sys.exit("abi-check: %s has no SONAME" % library)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--source", default=SOURCE)
    parser.add_argument("--work")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    source = os.path.abspath(args.source)
    work = os.path.abspath(args.work or os.path.join(build, "abi-release"))

    version, commit = last_release(SOURCE)
    tree = os.path.join(work, "src")
    unpack(SOURCE, commit, tree)
    old = build_library(tree, os.path.join(work, "build"))
    new = os.path.join(build, "lib", LIBRARY)
    if not os.path.isfile(new):
        sys.exit("abi-check: no %s: build the target kelmora_lintrex first" % new)

    old_soname, new_soname = soname(old), soname(new)
    print("release %s (%s): %s\nthis tree: %s" % (version, commit[:12], old_soname, new_soname))
    cmd = ["abidiff", "--drop-private-types", "--no-added-syms",
           "--headers-dir1", os.path.join(tree, "include", "kelmora"),
           "--headers-dir2", os.path.join(source, "include", "kelmora"), old, new]
    suppressions = os.path.join(SOURCE, "abi", "abidiff.suppr")
    if os.path.isfile(suppressions):
        cmd[1:1] = ["--suppressions", suppressions]
    diff = run(cmd)
    status = diff.returncode
    if status & (ABIDIFF_ERROR | ABIDIFF_USAGE_ERROR):
        sys.exit("abi-check: abidiff could not compare the libraries (status %d)" % status)
    if status & (ABIDIFF_CHANGE | ABIDIFF_INCOMPATIBLE_CHANGE):
        if old_soname == new_soname:
            sys.exit("abi-check: the binary interface changed under the same SONAME %s: keep "
                     "it, or raise the major version (DEVELOPERS.md)" % new_soname)
        print("abi-check: incompatible with %s, under the new SONAME %s: passes"
              % (version, new_soname))
    else:
        print("abi-check: compatible with %s" % version)


if __name__ == "__main__":
    main()
