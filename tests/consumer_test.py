#!/usr/bin/python3
"""A program of one's own on the component, built from the packages as a Qt developer does.

Builds the packages (the CMake target "package"), unpacks the runtime and development packages
into a scratch root, copies examples/serialform out of the source tree and builds it against
that root only: once with CMake (find_package through CMAKE_PREFIX_PATH), once with pkg-config
and the compiler by hand. Neither build may name a path of the source or build tree. Each
program then runs on the offscreen platform against a pseudo-terminal: the port opens with the
form's settings (read back from the termios of the other side), a byte sent by the form's
button arrives there, and a byte sent back shows in the form's label. A small preloaded
library (tests/support/formdriver.cpp, Qt only) answers the boxes and clicks the button.

Usage: consumer_test.py BUILD_DIR SOURCE_DIR [unittest options]
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")
SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else ".")
TIMEOUT = 30  # seconds; a generous limit against hangs only
QT_TOOLS = "/usr/lib/qt6/libexec"


def run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kw)
    return result


def check(cmd, **kw):
    result = run(cmd, **kw)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(cmd), result.returncode,
                                                          result.stdout, result.stderr))
    return result


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError("no project version in CMakeCache.txt")


def multiarch():
    return check(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.strip()


def deb(name):
    return os.path.join(BUILD, "%s_%s_amd64.deb" % (name, project_version()))


def field(package, name):
    return check(["dpkg-deb", "-f", package, name]).stdout.strip()


def files_of(package):
    listing = check(["dpkg-deb", "-c", package]).stdout
    # The documentation folder (copyright, changelog) is every package's own business.
    return {line.split()[5][2:] for line in listing.splitlines()
            if not line.split()[5].endswith("/") and "/usr/share/doc/" not in line}


class Scratch:
    """The packages, unpacked once; the example copied out of the source tree; the driver."""

    root = None

    @classmethod
    def get(cls):
        if cls.root is None:
            check(["cmake", "--build", BUILD, "--target", "package"])
            cls.base = tempfile.mkdtemp(prefix="kelmora-consumer-", dir="/tmp")
            cls.root = os.path.join(cls.base, "root")
            for name in ("libkelmora-lintrex0", "libkelmora-lintrex-dev"):
                check(["dpkg-deb", "-x", deb(name), cls.root])
            cls.libdir = os.path.join(cls.root, "usr", "lib", multiarch())
            cls.example = os.path.join(cls.base, "serialform")
            shutil.copytree(os.path.join(SOURCE, "examples", "serialform"), cls.example)
            cls.driver = os.path.join(cls.base, "formdriver.so")
            qt = check(["pkg-config", "--cflags", "--libs", "Qt6Widgets"]).stdout.split()
            check(["g++", "-std=c++17", "-shared", "-fPIC", "-o", cls.driver,
                   os.path.join(SOURCE, "tests", "support", "formdriver.cpp"), *qt])
        return cls

    @classmethod
    def cleanup(cls):
        if cls.root is not None:
            shutil.rmtree(cls.base, ignore_errors=True)


def assert_outside_trees(test, text, what):
    for tree in (SOURCE, BUILD):
        test.assertNotIn(tree, text, "%s names %s" % (what, tree))


class Packages(unittest.TestCase):
    def test_runtime_and_development_packages_hold_what_each_needs(self):
        Scratch.get()
        version = project_version()
        arch = multiarch()
        self.assertEqual(files_of(deb("libkelmora-lintrex0")), {
            "usr/lib/%s/libkelmora-lintrex.so.%s" % (arch, version),
            "usr/lib/%s/libkelmora-lintrex.so.0" % arch,
        })
        self.assertEqual(files_of(deb("libkelmora-lintrex-dev")), {
            "usr/include/kelmora/Lintrex.h",
            "usr/include/kelmora/lintrexcodes.h",
            "usr/include/kelmora/lintrexexport.h",
            "usr/include/kelmora/lintrexholder.h",
            "usr/include/kelmora/lintrexnotify.h",
            "usr/lib/%s/libkelmora-lintrex.so" % arch,
            "usr/lib/%s/pkgconfig/kelmora-lintrex.pc" % arch,
        } | {"usr/lib/%s/cmake/KelmoraLintrex/%s" % (arch, name) for name in (
            "KelmoraLintrexConfig.cmake", "KelmoraLintrexConfigVersion.cmake",
            "KelmoraLintrexTargets.cmake", "KelmoraLintrexTargets-relwithdebinfo.cmake")})
        self.assertEqual(os.readlink(os.path.join(Scratch.libdir, "libkelmora-lintrex.so")),
                         "libkelmora-lintrex.so.0")

    def test_dependencies_run_to_the_runtime_library(self):
        Scratch.get()
        version = project_version()
        runtime_version = field(deb("libkelmora-lintrex0"), "Version")
        depends = field(deb("libkelmora-lintrex-dev"), "Depends")
        self.assertIn("libkelmora-lintrex0 (= %s)" % runtime_version, depends)
        self.assertIn("qt6-base-dev", depends)
        # The runtime package names itself for its SONAME in its shlibs file, and dpkg-shlibdeps
        # made the program's and the plugin's packages depend on it.
        control = tempfile.mkdtemp(dir=Scratch.base)
        check(["dpkg-deb", "-e", deb("libkelmora-lintrex0"), control])
        with open(os.path.join(control, "shlibs")) as f:
            self.assertEqual(f.read().strip(),
                             "libkelmora-lintrex 0 libkelmora-lintrex0 (>= %s)" % runtime_version)
        with open(os.path.join(control, "triggers")) as f:
            self.assertIn("activate-noawait ldconfig", f.read())
        for package in ("kelmora", "kelmora-designer-plugin"):
            if os.path.isfile(deb(package)):
                self.assertIn("libkelmora-lintrex0 (>= %s)" % version,
                              field(deb(package), "Depends"), package)

    def test_the_library_exports_the_public_classes_only(self):
        Scratch.get()
        library = os.path.join(Scratch.libdir, "libkelmora-lintrex.so.0")
        symbols = check(["nm", "-D", "--defined-only", "-C", library]).stdout.splitlines()
        names = []
        for line in symbols:
            kind, name = line.split(" ", 2)[1:]
            if kind == "A":  # the version node itself
                self.assertEqual(name, "KELMORA_LINTREX_0")
                continue
            # Every symbol under the version node of this SONAME.
            self.assertTrue(name.endswith("@@KELMORA_LINTREX_0"), name)
            names.append(name[:-len("@@KELMORA_LINTREX_0")])
        self.assertTrue(names)
        public = ("TLintrex::", "TLintrexHolder::", "TComNotifyEvent::")
        for name in names:
            bare = name.split(" for ", 1)[-1].split(" to ", 1)[-1]
            self.assertTrue(bare.startswith(public) or bare in (
                "TLintrex", "TLintrexHolder", "TComNotifyEvent"), name)
        for needed in ("TLintrex::sendbyte(unsigned char)", "TLintrexHolder::staticMetaObject",
                       "typeinfo for TComNotifyEvent"):
            self.assertIn(needed, names)
        soname = check(["readelf", "-d", library]).stdout
        self.assertIn("Library soname: [libkelmora-lintrex.so.0]", soname)


class ExampleProgram(unittest.TestCase):
    """The example built from the unpacked packages, run against a pseudo-terminal."""

    def run_form(self, program):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": Scratch.base,
            "QT_QPA_PLATFORM": "offscreen",
            "KELMORA_COM3": os.ttyname(slave),
            "LD_LIBRARY_PATH": Scratch.libdir,
            "LD_PRELOAD": Scratch.driver,
        }
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        proc = subprocess.Popen([program], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: [f.close() for f in (proc.stdin, proc.stdout, proc.stderr)])
        self.addCleanup(lambda: proc.poll() is None and proc.kill())

        def expect(line):
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline:
                got = proc.stdout.readline()
                if not got:
                    break
                if got.rstrip("\n") == line:
                    return
            proc.kill()
            self.fail("no '%s' from the form:\n%s" % (line, proc.stderr.read()))

        # The form opens COM3 while it loads, with its stored settings.
        expect("box COM3|Connected")
        attrs = termios.tcgetattr(slave)
        cflag = attrs[2]
        self.assertEqual(attrs[5], termios.B19200)
        self.assertEqual(cflag & termios.CSIZE, termios.CS8)
        self.assertTrue(cflag & termios.CSTOPB, "two stop bits")
        self.assertFalse(cflag & termios.PARENB, "no parity")
        # The library the program runs is the unpacked one.
        with open("/proc/%d/maps" % proc.pid) as maps:
            loaded = {line.split()[-1] for line in maps if "libkelmora-lintrex" in line}
        self.assertEqual(loaded, {os.path.realpath(
            os.path.join(Scratch.libdir, "libkelmora-lintrex.so.0"))})

        # The button sends the spin box's byte, 65.
        expect("clicked")
        ready, _, _ = select.select([master], [], [], TIMEOUT)
        self.assertTrue(ready, "nothing arrived from the form")
        self.assertEqual(os.read(master, 16), b"A")
        # A byte sent back shows in the label.
        os.write(master, b"\x5a")
        expect("label 090 0x5A")

        proc.stdin.write("quit\n")
        proc.stdin.flush()
        expect("box COM3|DisConnected")
        proc.wait(TIMEOUT)
        self.assertEqual(proc.returncode, 0, proc.stderr.read())

    def test_built_with_cmake_from_the_packages(self):
        Scratch.get()
        build = os.path.join(Scratch.base, "build-cmake")
        check(["cmake", "-S", Scratch.example, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
               "-DCMAKE_PREFIX_PATH=" + os.path.join(Scratch.root, "usr"),
               "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            self.assertIn("KelmoraLintrex_DIR:PATH=" + os.path.join(Scratch.libdir, "cmake",
                                                                   "KelmoraLintrex"), f.read())
        check(["cmake", "--build", build, "-j", "2"])
        with open(os.path.join(build, "compile_commands.json")) as f:
            commands = json.load(f)
        self.assertTrue(commands)
        for entry in commands:
            assert_outside_trees(self, entry["command"], entry["file"])
            self.assertIn(os.path.join(Scratch.root, "usr", "include"), entry["command"])
        with open(os.path.join(build, "CMakeFiles", "serialform.dir", "link.txt")) as f:
            link = f.read()
        assert_outside_trees(self, link, "the link command")
        self.assertIn(os.path.join(Scratch.libdir, "libkelmora-lintrex.so"), link)
        self.run_form(os.path.join(build, "serialform"))

    def test_built_with_pkg_config_from_the_packages(self):
        Scratch.get()
        build = os.path.join(Scratch.base, "build-pkgconfig")
        os.mkdir(build)
        # The file names the prefix the package installs to, /usr; unpacked elsewhere, the
        # prefix is set to where it was unpacked, as for any package's file.
        pc_dir = os.path.join(build, "pkgconfig")
        os.mkdir(pc_dir)
        with open(os.path.join(Scratch.libdir, "pkgconfig", "kelmora-lintrex.pc")) as f:
            pc = f.read()
        self.assertIn("prefix=/usr\n", pc)
        with open(os.path.join(pc_dir, "kelmora-lintrex.pc"), "w") as f:
            f.write(pc.replace("prefix=/usr\n", "prefix=%s/usr\n" % Scratch.root, 1))
        env = dict(os.environ, PKG_CONFIG_PATH=pc_dir)
        flags = check(["pkg-config", "--cflags", "--libs", "kelmora-lintrex"], env=env).stdout
        assert_outside_trees(self, flags, "pkg-config")
        self.assertIn("-L" + Scratch.libdir, flags)
        src = Scratch.example
        check([os.path.join(QT_TOOLS, "uic"), os.path.join(src, "serialform.ui"),
               "-o", os.path.join(build, "ui_serialform.h")])
        check([os.path.join(QT_TOOLS, "moc"), os.path.join(src, "serialform.h"),
               "-o", os.path.join(build, "moc_serialform.cpp")])
        program = os.path.join(build, "serialform")
        compile_cmd = ["g++", "-std=c++17", "-I" + build, "-I" + src,
                       os.path.join(src, "main.cpp"), os.path.join(src, "serialform.cpp"),
                       os.path.join(build, "moc_serialform.cpp"), "-o", program, *flags.split()]
        check(compile_cmd)
        self.run_form(program)


def tearDownModule():
    Scratch.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
