#!/usr/bin/python3
"""A program of one's own on the component, built from the packages as a Qt developer does.

Builds the packages (the CMake target "package") and installs the runtime and development
packages with apt-get, so that their Depends lines are what brings what a build needs. Then
copies examples/serialform (its form saved by Qt Designer) out of the source tree and builds it
three ways: with CMake (find_package), with pkg-config and the compiler by hand (from a copy of
the form whose component properties carry stdset="0", as Designer writes properties it takes
for dynamic ones, so uic sets them by name), and with qmake6. No build may name a path of the
source or build tree. Each program runs on the offscreen platform against a pseudo-terminal:
the port opens only when its Connect button is clicked, with the form's 19200 baud 8O2 (read
back from the termios of the other side), a byte sent by the form's button arrives there and is
counted, a byte sent back shows in the form's label, and a port that cannot open says why. A
small preloaded library (tests/support/formdriver.cpp, Qt only) clicks and reads the form. The
packages are purged at the end, leaving nothing behind (no package in state "rc").

Usage: consumer_test.py BUILD_DIR SOURCE_DIR [unittest options]
"""
import json
import os
import re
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
DISCONNECTS = 20  # connect and disconnect clicks in a row, each judged
# What the form's status label shows for a lineFault signal.
FAULT_LABEL = r"^label lbstatus (receive fault|line error|line event) "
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


def soversion():
    return project_version().split(".")[0]


class LineReader:
    """The lines a program prints, each wait bounded by a deadline that holds when the program
    goes silent: select() on its output, never a bare readline()."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.buffer = b""
        self.ended = False

    def line(self, deadline):
        """The next line without its end, or None at the deadline or the end of the output."""
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if self.ended or left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                self.ended = True
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def lines_for(self, seconds):
        """Every line printed within `seconds`."""
        deadline = time.monotonic() + seconds
        lines = []
        while True:
            line = self.line(deadline)
            if line is None:
                return lines
            lines.append(line)


def start_program(test, program, env):
    """`program` with pipes on all three streams, killed at the test's end; returns (proc,
    send, reader)."""
    proc = subprocess.Popen([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    test.addCleanup(lambda: [f.close() for f in (proc.stdin, proc.stdout, proc.stderr)])
    test.addCleanup(lambda: proc.poll() is None and proc.kill())

    def send(command):
        proc.stdin.write((command + "\n").encode())
        proc.stdin.flush()

    return proc, send, LineReader(proc.stdout)


def stderr_of(proc):
    """What a killed or ended program wrote on standard error."""
    if proc.poll() is None:
        proc.kill()
    proc.wait(TIMEOUT)
    return proc.stderr.read().decode("utf-8", "replace")


def program_env(**extra):
    env = {"PATH": "/usr/bin:/bin", "HOME": Scratch.base, **extra}
    if Scratch.libdir_env:
        env["LD_LIBRARY_PATH"] = Scratch.libdir_env
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def runtime():
    return "libkelmora-lintrex%s" % soversion()


def package_names():
    """The packages a developer installs: the runtime library and its development files."""
    return [runtime(), "libkelmora-lintrex-dev"]


def package_state(name):
    """dpkg's two-letter state of `name` ("ii", "rc" ...), or "" when dpkg knows none."""
    result = run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", name])
    return result.stdout.strip() if result.returncode == 0 else ""


class Scratch:
    """The packages, installed once; the example copied out of the source tree; the driver."""

    base = None
    libdir_env = None

    @classmethod
    def get(cls):
        if cls.base is None:
            if os.geteuid() != 0:
                raise AssertionError("installing the packages with apt-get needs root, as "
                                     "`make deps` does: run the suite as root (CI does)")
            # The package target's install step builds nothing: what the packages hold is
            # built first, so that they never hold a stale library.
            check(["cmake", "--build", BUILD, "--target", "packaged", "-j", "8"])
            check(["cmake", "--build", BUILD, "--target", "package"])
            cls.base = tempfile.mkdtemp(prefix="kelmora-consumer-", dir="/tmp")
            # A machine where a developer installed the packages keeps them afterwards. They
            # are reinstalled from this build all the same: apt-get leaves a package of the
            # same version as it is, and the test would build against the older headers.
            cls.preinstalled = [n for n in package_names() if package_state(n) == "ii"]
            check(["apt-get", "install", "-y", "--reinstall", "--no-install-recommends",
                   *[deb(n) for n in package_names()]],
                  env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
            cls.libdir = os.path.join("/usr/lib", multiarch())
            cls.example = os.path.join(cls.base, "serialform")
            shutil.copytree(os.path.join(SOURCE, "examples", "serialform"), cls.example)
            cls.console = os.path.join(cls.base, "console")
            shutil.copytree(os.path.join(SOURCE, "examples", "console"), cls.console)
            cls.driver = os.path.join(cls.base, "formdriver.so")
            qt = check(["pkg-config", "--cflags", "--libs", "Qt6Widgets"]).stdout.split()
            check(["g++", "-std=c++17", "-shared", "-fPIC", "-o", cls.driver,
                   os.path.join(SOURCE, "tests", "support", "formdriver.cpp"), *qt])
        return cls

    @classmethod
    def cleanup(cls):
        if cls.base is None:
            return
        shutil.rmtree(cls.base, ignore_errors=True)
        ours = [n for n in package_names() if n not in cls.preinstalled]
        if ours:
            check(["apt-get", "purge", "-y", *ours],
                  env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        left = {n: package_state(n) for n in ours if package_state(n) not in ("", "un", "pn")}
        if left:
            raise AssertionError("packages left behind after the purge: %s" % left)


def assert_outside_trees(test, text, what):
    for tree in (SOURCE, BUILD):
        test.assertNotIn(tree, text, "%s names %s" % (what, tree))


class Packages(unittest.TestCase):
    def test_runtime_and_development_packages_hold_what_each_needs(self):
        Scratch.get()
        version = project_version()
        arch = multiarch()
        self.assertEqual(files_of(deb(runtime())), {
            "usr/lib/%s/libkelmora-lintrex.so.%s" % (arch, version),
            "usr/lib/%s/libkelmora-lintrex.so.%s" % (arch, soversion()),
        })
        self.assertEqual(files_of(deb("libkelmora-lintrex-dev")), {
            "usr/include/kelmora/kelmoraversion.h",
            "usr/include/kelmora/Lintrex.h",
            "usr/include/kelmora/lintrexcodes.h",
            "usr/include/kelmora/lintrexexport.h",
            "usr/include/kelmora/lintrexholder.h",
            "usr/include/kelmora/lintrexnotify.h",
            "usr/include/kelmora/lintrexportinfo.h",
            "usr/lib/%s/libkelmora-lintrex.so" % arch,
            "usr/lib/%s/pkgconfig/kelmora-lintrex.pc" % arch,
        } | {"usr/lib/%s/cmake/KelmoraLintrex/%s" % (arch, name) for name in (
            "KelmoraLintrexConfig.cmake", "KelmoraLintrexConfigVersion.cmake",
            "KelmoraLintrexTargets.cmake", "KelmoraLintrexTargets-relwithdebinfo.cmake")})
        self.assertEqual(os.readlink(os.path.join(Scratch.libdir, "libkelmora-lintrex.so")),
                         "libkelmora-lintrex.so.%s" % soversion())

    def test_dependencies_run_to_the_runtime_library(self):
        Scratch.get()
        version = project_version()
        runtime_version = field(deb(runtime()), "Version")
        depends = field(deb("libkelmora-lintrex-dev"), "Depends")
        self.assertIn("%s (= %s)" % (runtime(), runtime_version), depends)
        self.assertIn("qt6-base-dev", depends)
        # The runtime package names itself for its SONAME in its shlibs file, and dpkg-shlibdeps
        # made the plugin's package depend on it. The program links the component statically.
        control = tempfile.mkdtemp(dir=Scratch.base)
        check(["dpkg-deb", "-e", deb(runtime()), control])
        with open(os.path.join(control, "shlibs")) as f:
            self.assertEqual(f.read().strip(),
                             "libkelmora-lintrex %s %s (>= %s)" % (soversion(), runtime(), runtime_version))
        with open(os.path.join(control, "triggers")) as f:
            self.assertIn("activate-noawait ldconfig", f.read())
        if os.path.isfile(deb("kelmora-designer-plugin")):
            self.assertIn("%s (>= %s)" % (runtime(), version),
                          field(deb("kelmora-designer-plugin"), "Depends"))
        self.assertNotIn("libkelmora-lintrex", field(deb("kelmora"), "Depends"))

    def test_the_library_exports_the_public_classes_only(self):
        Scratch.get()
        library = os.path.join(Scratch.libdir, "libkelmora-lintrex.so.%s" % soversion())
        symbols = check(["nm", "-D", "--defined-only", "-C", library]).stdout.splitlines()
        node = "KELMORA_LINTREX_%s" % soversion()
        names = []
        for line in symbols:
            kind, name = line.split(" ", 2)[1:]
            if kind == "A":  # the version node itself
                self.assertEqual(name, node)
                continue
            # Every symbol under the version node of this SONAME.
            self.assertTrue(name.endswith("@@" + node), name)
            names.append(name[:-len("@@" + node)])
        self.assertTrue(names)
        public = ("TLintrex::", "TLintrexHolder::", "TComNotifyEvent::", "TLintrexPortInfo::")
        for name in names:
            bare = name.split(" for ", 1)[-1].split(" to ", 1)[-1]
            self.assertTrue(bare.startswith(public) or bare in (
                "TLintrex", "TLintrexHolder", "TComNotifyEvent"), name)
        for needed in ("TLintrex::sendbyte(unsigned char)", "TLintrexHolder::staticMetaObject",
                       "typeinfo for TComNotifyEvent", "TLintrexPortInfo::availablePorts()"):
            self.assertIn(needed, names)
        soname = check(["readelf", "-d", library]).stdout
        self.assertIn("Library soname: [libkelmora-lintrex.so.%s]" % soversion(), soname)


class ExampleProgram(unittest.TestCase):
    """The example built from the unpacked packages, run against a pseudo-terminal."""

    def start_form(self, program, device):
        """The program with the driver preloaded, its COM3 on `device`; returns (send, expect)."""
        env = program_env(QT_QPA_PLATFORM="offscreen", KELMORA_COM3=device,
                          LD_PRELOAD=Scratch.driver)
        proc, send, reader = start_program(self, program, env)

        def expect(line):
            """Waits for `line`; a box or a line fault shown on the way fails the test."""
            deadline = time.monotonic() + TIMEOUT
            while True:
                got = reader.line(deadline)
                if got is None:
                    break
                # The form turns the component's boxes off and shows the state itself.
                self.assertFalse(got.startswith("box "), "a box was shown: " + got)
                self.assertNotRegex(got, FAULT_LABEL)
                if got == line:
                    return
            self.fail("no '%s' from the form:\n%s" % (line, stderr_of(proc)))

        return proc, send, expect, reader

    def run_form(self, program):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        proc, send, expect, reader = self.start_form(program, os.ttyname(slave))
        # Nothing opens the port until the program asks: the form only stores its settings.
        expect("label lbstatus Disconnected")
        send("click btconnect")
        expect("label lbstatus Connected to COM3")
        # The form's line, 19200 baud 8O2, as the program set it. A pseudo-terminal forces 8
        # data bits and parity off whatever is asked, so of the parity only its odd flag shows
        # here (the rig's line_settings_reach_the_uart reads all of it from a 16550).
        attrs = termios.tcgetattr(slave)
        cflag = attrs[2]
        self.assertEqual(attrs[5], termios.B19200)
        self.assertTrue(cflag & termios.CSTOPB, "two stop bits")
        self.assertTrue(cflag & termios.PARODD, "odd parity")
        # The library the program runs is the packaged one.
        with open("/proc/%d/maps" % proc.pid) as maps:
            loaded = {line.split()[-1] for line in maps if "libkelmora-lintrex" in line}
        self.assertEqual(loaded, {os.path.realpath(
            os.path.join(Scratch.libdir, "libkelmora-lintrex.so.%s" % soversion()))})

        # The button sends the spin box's byte, 65, and the form counts it as written.
        send("click btsend")
        ready, _, _ = select.select([master], [], [], TIMEOUT)
        self.assertTrue(ready, "nothing arrived from the form")
        self.assertEqual(os.read(master, 16), b"A")
        expect("label lbsent 1 byte(s) sent")
        # A byte sent back shows in the label.
        os.write(master, b"\x5a")
        expect("label lbreceived 090 0x5A")

        send("click btconnect")
        expect("label lbstatus Disconnected")
        # Many disconnects: each shows "Disconnected", and nothing after it (no line fault of
        # the close's own).
        after = many_disconnects(send, expect, reader, "click btconnect", "click btconnect",
                                 "label lbstatus Connected to COM3", "label lbstatus Disconnected")
        self.assertEqual([l for l in after if l.startswith("label lbstatus")], [], after)
        send("quit")
        proc.wait(TIMEOUT)
        self.assertEqual(proc.returncode, 0, stderr_of(proc))

    def refused_open(self, program):
        """A port that cannot open: the form says why, with the component's own words."""
        missing = os.path.join(Scratch.base, "no-such-tty")
        proc, send, expect, _ = self.start_form(program, missing)
        expect("label lbstatus Disconnected")
        send("click btconnect")
        expect("label lbstatus Cannot open: COM3: %s: No such file or directory "
               "(no such device; is the adapter plugged in?)" % missing)
        send("quit")
        proc.wait(TIMEOUT)
        self.assertEqual(proc.returncode, 0, stderr_of(proc))

    def test_built_with_cmake_from_the_packages(self):
        Scratch.get()
        build = os.path.join(Scratch.base, "build-cmake")
        check(["cmake", "-S", Scratch.example, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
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
        with open(os.path.join(build, "CMakeFiles", "serialform.dir", "link.txt")) as f:
            link = f.read()
        assert_outside_trees(self, link, "the link command")
        self.assertIn(os.path.join(Scratch.libdir, "libkelmora-lintrex.so"), link)
        program = os.path.join(build, "serialform")
        self.run_form(program)
        self.refused_open(program)

    def test_built_with_pkg_config_from_the_packages(self):
        Scratch.get()
        build = os.path.join(Scratch.base, "build-pkgconfig")
        os.mkdir(build)
        cflags = check(["pkg-config", "--cflags", "kelmora-lintrex"]).stdout.split()
        flags = check(["pkg-config", "--cflags", "--libs", "kelmora-lintrex"]).stdout
        assert_outside_trees(self, flags, "pkg-config")
        # The system's own folders are left to the compiler, as pkg-config does for every
        # library installed under /usr.
        included = [os.path.normpath(f[2:]) for f in cflags if f.startswith("-I")]
        self.assertNotIn("/usr/include", included, cflags)
        self.assertIn("-lkelmora-lintrex", flags.split())
        with open(os.path.join(Scratch.libdir, "pkgconfig", "kelmora-lintrex.pc")) as f:
            self.assertIn("prefix=/usr\n", f.read())
        src = Scratch.example
        # The same form with each of the component's properties marked stdset="0": uic then
        # sets them through the property system, by name, as for a property Designer takes for
        # a dynamic one.
        with open(os.path.join(src, "serialform.ui")) as f:
            form = f.read()
        holder = form[form.index('<widget class="TLintrexHolder"'):]
        holder = holder[:holder.index("</widget>")]
        marked = holder.replace("<property name=", '<property stdset="0" name=')
        self.assertGreaterEqual(marked.count('stdset="0"'), 6)
        ui = os.path.join(build, "serialform.ui")
        with open(ui, "w") as f:
            f.write(form.replace(holder, marked))
        check([os.path.join(QT_TOOLS, "uic"), ui, "-o", os.path.join(build, "ui_serialform.h")])
        with open(os.path.join(build, "ui_serialform.h")) as f:
            self.assertIn('lx->setProperty("parity"', f.read())
        check([os.path.join(QT_TOOLS, "moc"), os.path.join(src, "serialform.h"),
               "-o", os.path.join(build, "moc_serialform.cpp")])
        program = os.path.join(build, "serialform")
        compile_cmd = ["g++", "-std=c++17", "-I" + build, "-I" + src,
                       os.path.join(src, "main.cpp"), os.path.join(src, "serialform.cpp"),
                       os.path.join(build, "moc_serialform.cpp"), "-o", program, *flags.split()]
        check(compile_cmd)
        self.run_form(program)

    def test_built_with_qmake_from_the_packages(self):
        Scratch.get()
        build = os.path.join(Scratch.base, "build-qmake")
        os.mkdir(build)
        check(["qmake6", os.path.join(Scratch.example, "serialform.pro")], cwd=build)
        made = check(["make", "-j2"], cwd=build)
        assert_outside_trees(self, made.stdout, "the qmake build")
        self.run_form(os.path.join(build, "serialform"))


class ConsoleProgram(unittest.TestCase):
    """The console example (QCoreApplication, a TLintrex without owner, boxes left on) built
    with CMake from the packages, run against a pseudo-terminal: it gets connectedChanged,
    readyRead, bytesWritten and writeFailed, never a line fault of a close, and never aborts."""

    @classmethod
    def setUpClass(cls):
        Scratch.get()
        build = os.path.join(Scratch.base, "build-console")
        check(["cmake", "-S", Scratch.console, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
               "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"])
        check(["cmake", "--build", build, "-j", "2"])
        cls.program = os.path.join(build, "serialconsole")

    def start(self, device):
        proc, send, reader = start_program(self, self.program, program_env(KELMORA_COM1=device))
        seen = []

        def expect(wanted):
            """Waits for the line `wanted` (or one matching the pattern); returns it."""
            deadline = time.monotonic() + TIMEOUT
            while True:
                got = reader.line(deadline)
                if got is None:
                    self.fail("no '%s' from the program; it printed %s\n%s"
                              % (wanted, seen[-20:], stderr_of(proc)))
                seen.append(got)
                self.assertFalse(got.startswith("line fault"), seen[-20:])
                if got == wanted or (hasattr(wanted, "match") and wanted.match(got)):
                    return got

        expect("ready")
        return proc, send, expect, reader, seen

    def finish(self, proc, send, seen):
        send("quit")
        proc.wait(TIMEOUT)
        errors = stderr_of(proc)
        self.assertEqual(proc.returncode, 0, errors)
        self.assertNotIn("QWidget", errors)
        self.assertEqual([l for l in seen if l.startswith("line fault")], [])

    def test_signals_reach_a_program_without_a_window(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        proc, send, expect, reader, seen = self.start(os.ttyname(slave))
        send("open")
        expect("connected 1")
        os.write(master, b"\x5a\x5b")
        got = ""
        while got.replace(" ", "") != "5a5b":
            got += expect(re.compile(r"^read ")).split(" ", 1)[1].replace(" ", "")
        send("send hello")
        expect("queued 5")
        self.assertEqual(read_exactly(master, 5), b"hello")
        expect("written 5")

        # The far end stops reading: write() still answers at once, and the write that cannot
        # end in time is reported.
        send("flood 60000")
        expect("queued 60000")
        expect(re.compile(r"^write failed 2 "))
        expect(re.compile(r"^error 7$"))  # TimeoutError
        drain(master)

        # Many disconnects, each with nothing after it.
        send("close")
        expect("connected 0")
        after = many_disconnects(send, expect, reader, "open", "close", "connected 1",
                                 "connected 0")
        seen.extend(after)
        self.assertEqual(after, [])

        # Quitting while connected closes in the destructor, with no box and no abort.
        send("open")
        expect("connected 1")
        self.finish(proc, send, seen)

    def test_a_refused_open_says_why_without_a_box(self):
        missing = os.path.join(Scratch.base, "no-such-tty")
        proc, send, expect, _, seen = self.start(missing)
        send("open")
        expect(re.compile(r"^error 1$"))  # DeviceNotFoundError
        expect("cannot open: COM1: %s: No such file or directory "
               "(no such device; is the adapter plugged in?)" % missing)
        send("send x")
        expect("error 4")  # NotOpenError
        expect("queued -1")
        self.finish(proc, send, seen)


def many_disconnects(send, expect, reader, opening, closing, opened, closed):
    """DISCONNECTS opens and closes in a row, each waited for; returns every line the program
    printed in the half second after the last close."""
    for _ in range(DISCONNECTS):
        send(opening)
        expect(opened)
        send(closing)
        expect(closed)
    return reader.lines_for(0.5)


def read_exactly(fd, count):
    """`count` bytes from `fd`, each wait bounded."""
    got = b""
    deadline = time.monotonic() + TIMEOUT
    while len(got) < count:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            break
        got += os.read(fd, count - len(got))
    return got


def drain(fd, quiet=0.5):
    """Reads `fd` until it stays quiet for `quiet` seconds (bounded by TIMEOUT)."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return
        os.read(fd, 65536)


def tearDownModule():
    Scratch.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
