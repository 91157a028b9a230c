#!/usr/bin/python3
"""The Debian package as a user meets it.

Builds the package (the CMake target "package"), unpacks it with dpkg-deb -x into a scratch
root, and checks what it holds and that the desktop entry, AppStream metadata and manual
pages are valid, and that lintian finds nothing to report on any of the packages built. Then runs the unpacked program on an Xvfb server of its own, as an
unprivileged user and as root, and closes it the way a window manager does
(WM_DELETE_WINDOW), to see where the configuration is read and written. Last, the command
line of both programs, one table of cases.

Usage: package_test.py BUILD_DIR [unittest options]
"""
import os
import re
import select
import shutil
import sqlite3
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X, display, protocol
from Xlib.ext import xtest

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")
NOBODY = 65534
TIMEOUT = 30  # seconds; a generous limit against hangs only

# The 160 values of a configuration written with every default, in file order.
DEFAULTS = ["Button1", "1"] * 20 + ["UpCaption", "1", "DownCaption", "1"] * 30


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError("no project version in CMakeCache.txt")


def runtime_package():
    """The library's runtime package, named for its SONAME's major version."""
    return "libkelmora-lintrex%s" % project_version().split(".")[0]


def multiarch():
    return run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.strip()


def sanitized_build():
    """True in the AddressSanitizer and ThreadSanitizer builds, which go without Debian's
    hardening flags (the sanitizers instrument the same calls)."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        return any(re.match(r"KELMORA_(ASAN|TSAN):BOOL=(ON|1|TRUE)$", line.strip())
                   for line in cache)


def scratch_dir(prefix):
    """A scratch folder under /tmp that the unprivileged user can traverse."""
    path = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    os.chmod(path, 0o755)
    return path


def snapshot(root):
    """Every path below `root` with its type, mode, size and modification time."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return seen


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Package:
    """The built package, unpacked once for all tests."""

    deb = None
    root = None

    @classmethod
    def get(cls):
        if cls.root is None:
            built = run(["cmake", "--build", BUILD, "--target", "package"])
            if built.returncode != 0:
                raise RuntimeError("building the package failed:\n" + built.stdout + built.stderr)
            cls.deb = os.path.join(BUILD, "kelmora_%s_amd64.deb" % project_version())
            if not os.path.isfile(cls.deb):
                raise RuntimeError("no " + cls.deb)
            cls.root = scratch_dir("kelmora-pkg-")
            unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
            if unpacked.returncode != 0:
                raise RuntimeError(unpacked.stderr)
            # The component's library comes in a package of its own; the program finds it
            # where that package is unpacked.
            cls.libroot = scratch_dir("kelmora-lib-")
            library = os.path.join(BUILD, "%s_%s_amd64.deb" % (runtime_package(),
                                                                project_version()))
            unpacked = run(["dpkg-deb", "-x", library, cls.libroot])
            if unpacked.returncode != 0:
                raise RuntimeError(unpacked.stderr)
            cls.libdir = os.path.join(cls.libroot, "usr", "lib", multiarch())
        return cls

    @classmethod
    def path(cls, relative):
        return os.path.join(cls.get().root, relative)


class Xvfb:
    """An X server on the first free display, for the life of this object."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-ac", "-nolisten", "tcp"],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.conn = display.Display(self.name)

    def close(self):
        self.conn.close()
        self.proc.terminate()
        self.proc.wait(TIMEOUT)

    def find(self, title):
        for child in self.conn.screen().root.query_tree().children:
            try:
                if (child.get_wm_name() == title
                        and child.get_attributes().map_state == X.IsViewable):
                    return child
            except Exception:  # a window that went away meanwhile
                pass
        return None

    def wait_for(self, title, proc):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            window = self.find(title)
            if window is not None:
                return window
            if proc.poll() is not None:
                raise AssertionError("the program ended early with status %d:\n%s"
                                     % (proc.returncode, proc.communicate()[1]))
            time.sleep(0.05)
        raise AssertionError("no window '%s'" % title)

    def close_window(self, window):
        """What a window manager sends when the user closes a window."""
        protocols = self.conn.intern_atom("WM_PROTOCOLS")
        delete = self.conn.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.conn.flush()

    def click(self, window, x, y):
        geometry = window.get_geometry()
        xtest.fake_input(self.conn, X.MotionNotify, x=geometry.x + x, y=geometry.y + y)
        xtest.fake_input(self.conn, X.ButtonPress, 1)
        xtest.fake_input(self.conn, X.ButtonRelease, 1)
        self.conn.sync()

    def press_return(self):
        code = self.conn.keysym_to_keycode(0xFF0D)
        xtest.fake_input(self.conn, X.KeyPress, code)
        xtest.fake_input(self.conn, X.KeyRelease, code)
        self.conn.sync()


class UserSession:
    """A scratch user: HOME, runtime folder and system configuration folders of its own."""

    def __init__(self, uid):
        self.uid = uid
        self.base = scratch_dir("kelmora-user-")
        self.home = os.path.join(self.base, "home")
        self.runtime = os.path.join(self.base, "run")
        self.admin = os.path.join(self.base, "etc-xdg")
        self.other_admin = os.path.join(self.base, "usr-etc-xdg")
        for path, mode in ((self.home, 0o755), (self.runtime, 0o700), (self.admin, 0o755),
                           (self.other_admin, 0o755)):
            os.mkdir(path)
            os.chmod(path, mode)
        os.chown(self.home, uid, uid)
        os.chown(self.runtime, uid, uid)
        self.config = os.path.join(self.home, ".config", "kelmora", "config.txt")

    def cleanup(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def env(self, xvfb):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            # A desktop session names its bus; without one, libdbus would start a bus of its
            # own and record it in ~/.dbus.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.runtime, "bus"),
            # The first folder has no kelmora/config.txt: the search goes on to the second.
            "XDG_CONFIG_DIRS": self.other_admin + ":" + self.admin,
            "DISPLAY": xvfb.name,
            "QT_QPA_PLATFORM": "xcb",
            "LD_LIBRARY_PATH": Package.get().libdir,
        }
        # The sanitizer builds' settings (suppressions, leak checking) hold here too.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def start(self, xvfb, args=()):
        cmd = [Package.path("usr/bin/kelmora"), *args]
        if self.uid != 0:
            cmd = ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.uid,
                   "--clear-groups", *cmd]
        return subprocess.Popen(cmd, env=self.env(xvfb), cwd=self.base,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run_and_close(self, xvfb):
        """Starts the installed program, closes its window, and waits for it to end."""
        proc = self.start(xvfb)
        window = xvfb.wait_for("Tavrel", proc)
        time.sleep(0.2)
        xvfb.close_window(window)
        try:
            _, stderr = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise AssertionError("the window did not close: " + proc.communicate()[1])
        status = proc.returncode
        if status != 0:
            raise AssertionError("status %d: %s" % (status, stderr))
        return stderr


def first_line(proc, timeout=TIMEOUT):
    """The first line `proc` prints, waited for at most `timeout` seconds even when it prints
    nothing (select() on its output, then one read of what came)."""
    fd = proc.stdout.fileno()
    got = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in got:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(fd, 4096) if ready else b""
        if not chunk:
            raise AssertionError("no line from %s within %d s" % (proc.args[0], timeout))
        got += chunk
    return got.split(b"\n", 1)[0].decode()


def read_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    return data


def crlf_file(values):
    return "".join(v + "\r\n" for v in values).encode()


class PackageContents(unittest.TestCase):
    def test_holds_the_programs_and_desktop_files_and_nothing_else(self):
        pkg = Package.get()
        files = set()
        for dirpath, _, filenames in os.walk(pkg.root):
            for name in filenames:
                files.add(os.path.relpath(os.path.join(dirpath, name), pkg.root))
        sizes = [16, 24, 32, 48, 64, 128, 256]
        metainfo = [f for f in files if f.startswith("usr/share/metainfo/")]
        self.assertEqual(len(metainfo), 1, files)
        expected = {
            "usr/bin/kelmora",
            "usr/bin/kelmora-devsim",
            "usr/share/applications/kelmora.desktop",
            metainfo[0],
            "usr/share/icons/hicolor/scalable/apps/kelmora.svg",
            "usr/share/kelmora/installed",
            "usr/share/kelmora/translations/kelmora_en.qm",
            "usr/share/man/man1/kelmora.1.gz",
            "usr/share/man/man1/kelmora-devsim.1.gz",
            "usr/share/doc/kelmora/copyright",
            "usr/share/doc/kelmora/changelog.gz",
        } | {"usr/share/icons/hicolor/%dx%d/apps/kelmora.png" % (s, s) for s in sizes}
        self.assertEqual(files, expected)
        for name in ("kelmora", "kelmora-devsim"):
            mode = os.stat(Package.path("usr/bin/" + name)).st_mode
            self.assertEqual(stat.S_IMODE(mode), 0o755, name)
        for s in sizes:
            self.assertEqual(png_size(Package.path(
                "usr/share/icons/hicolor/%dx%d/apps/kelmora.png" % (s, s))), (s, s))

    def test_the_designer_plugin_comes_in_a_package_of_its_own(self):
        # The programs' package never pulls in Qt Designer; the plugin's package holds the
        # plugin alone, in Qt's own folder of Designer plugins.
        pkg = Package.get()
        self.assertNotIn("libqt6designer6", run(["dpkg-deb", "-f", pkg.deb, "Depends"]).stdout)
        plugin = os.path.join(BUILD, "kelmora-designer-plugin_%s_amd64.deb" % project_version())
        if not os.path.isfile(os.path.join(BUILD, "plugins", "designer", "liblintrexplugin.so")):
            self.assertFalse(os.path.isfile(plugin), "a plugin package without a plugin")
            return
        listing = run(["dpkg-deb", "-c", plugin])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        files = [line.split()[-1] for line in listing.stdout.splitlines()
                 if not line.split()[-1].endswith("/")]
        self.assertEqual(sorted(files), [
            "./usr/lib/x86_64-linux-gnu/qt6/plugins/designer/liblintrexplugin.so",
            "./usr/share/doc/kelmora-designer-plugin/changelog.gz",
            "./usr/share/doc/kelmora-designer-plugin/copyright",
        ])
        depends = run(["dpkg-deb", "-f", plugin, "Depends"]).stdout
        self.assertIn("libqt6designer6 (>=", depends)
        # The plugin carries no copy of the component: it uses the library, as programs do.
        self.assertIn(runtime_package() + " (>=", depends)
        self.assertEqual(run(["dpkg-deb", "-f", plugin, "Enhances"]).stdout, "designer-qt6\n")
        synopsis = run(["dpkg-deb", "-f", plugin, "Description"]).stdout.splitlines()[0]
        self.assertNotEqual(synopsis, run(["dpkg-deb", "-f", pkg.deb, "Description"]).stdout
                            .splitlines()[0])

    def test_control_fields(self):
        info = run(["dpkg-deb", "-f", Package.get().deb])
        self.assertEqual(info.returncode, 0, info.stderr)
        fields = dict(line.split(": ", 1) for line in info.stdout.splitlines()
                      if ": " in line and not line.startswith(" "))
        self.assertEqual(fields["Package"], "kelmora")
        self.assertEqual(fields["Version"], project_version())
        self.assertEqual(fields["Architecture"], "amd64")
        # The CJK font for the captions; Qt's Wayland platform for a Wayland desktop.
        self.assertEqual(fields["Recommends"], "fonts-noto-cjk, qt6-wayland")
        # Computed from the binaries: the Qt libraries the program links, and the C library.
        # The component is linked in statically, so that each of its objects is in the process
        # once: the program needs no package of the component's library.
        depends = fields["Depends"]
        for library in ("libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6"):
            self.assertIn(library + " (>=", depends)
        self.assertNotIn("libkelmora-lintrex", depends)
        needed = run(["readelf", "-d", Package.path("usr/bin/kelmora")]).stdout
        self.assertNotIn("libkelmora-lintrex", needed)

    def test_desktop_entry_and_metainfo_validate(self):
        entry = Package.path("usr/share/applications/kelmora.desktop")
        result = run(["desktop-file-validate", entry])
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(entry) as f:
            text = f.read()
        self.assertIn("\nExec=kelmora\n", text)
        self.assertIn("\nIcon=kelmora\n", text)
        folder = Package.path("usr/share/metainfo")
        metainfo = os.path.join(folder, os.listdir(folder)[0])
        result = run(["appstreamcli", "validate", "--no-net", metainfo])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(metainfo) as f:
            text = f.read()
        self.assertIn('<launchable type="desktop-id">kelmora.desktop</launchable>', text)
        self.assertIn("<screenshot type=\"default\">", text)
        self.assertIn("kelmora.png</image>", text)

    def test_manual_pages_render_without_warnings(self):
        for page in ("kelmora.1.gz", "kelmora-devsim.1.gz"):
            path = Package.path("usr/share/man/man1/" + page)
            text = subprocess.run(["gzip", "-dc", path], capture_output=True, check=True).stdout
            result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=text,
                                    capture_output=True)
            self.assertEqual((result.returncode, result.stderr), (0, b""), page)
            self.assertIn(b".SH NAME", text)


def built_packages():
    """Every package of this version that the build made, for this architecture or all."""
    suffixes = tuple("_%s_%s.deb" % (project_version(), arch) for arch in ("amd64", "all"))
    Package.get()
    return sorted(os.path.join(BUILD, name) for name in os.listdir(BUILD)
                  if name.endswith(suffixes))


def package_file(name):
    """The built package `name`, of whichever architecture."""
    for deb in built_packages():
        if os.path.basename(deb).startswith(name + "_"):
            return deb
    raise AssertionError("no package " + name)


def unpack(test, deb):
    """`deb` unpacked into a scratch folder that the test removes."""
    root = scratch_dir("kelmora-unpacked-")
    test.addCleanup(shutil.rmtree, root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return root


class Lintian(unittest.TestCase):
    """Debian's own checks of a package: policy, hardening, copyright and changelog."""

    def test_no_tag_at_all_in_any_package(self):
        packages = built_packages()
        self.assertIn(Package.get().deb, packages)
        # lintian refuses to run as root without being told; it only reads the packages.
        root = ["--allow-root"] if os.getuid() == 0 else []
        for deb in packages:
            with self.subTest(package=os.path.basename(deb)):
                result = run(["lintian", *root, "--pedantic", "--display-info", "--no-cfg", deb])
                self.assertIn(result.returncode, (0, 1), result.stderr)
                tags = [line for line in result.stdout.splitlines()
                        if re.match(r"[A-Z]: ", line)]
                # A sanitizer build's binaries go without the hardening flags, which the
                # sanitizers' instrumentation replaces; nothing else is excused.
                if sanitized_build():
                    tags = [t for t in tags if not re.search(
                        r" hardening-no-(bindnow|fortify-functions) ", t)]
                self.assertEqual(tags, [], result.stdout)

    def test_every_package_carries_the_copyright_file_and_changelog(self):
        version = project_version()
        for deb in built_packages():
            with self.subTest(package=os.path.basename(deb)):
                name = run(["dpkg-deb", "-f", deb, "Package"]).stdout.strip()
                root = scratch_dir("kelmora-doc-")
                self.addCleanup(shutil.rmtree, root, ignore_errors=True)
                subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
                doc = os.path.join(root, "usr/share/doc", name)
                with open(os.path.join(doc, "copyright")) as f:
                    copyright_text = f.read()
                self.assertTrue(copyright_text.startswith(
                    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
                self.assertIn("\nLicense: Expat\n", copyright_text)
                self.assertIn("Copyright: 2026 The Kelmora developers", copyright_text)
                # Compressed as Debian's are: no name or time stamp in the gzip header.
                with open(os.path.join(doc, "changelog.gz"), "rb") as f:
                    header = f.read(10)
                self.assertEqual((header[3] & 0x08, header[4:8]), (0, b"\0\0\0\0"))
                plain = os.path.join(root, "changelog")
                with open(plain, "wb") as f:
                    f.write(subprocess.run(["gzip", "-dc", os.path.join(doc, "changelog.gz")],
                                           capture_output=True, check=True).stdout)
                changes = run(["dpkg-parsechangelog", "-l", plain])
                self.assertEqual(changes.returncode, 0, changes.stderr)
                self.assertIn("\nVersion: %s\n" % version, "\n" + changes.stdout)
                self.assertIn("\nSource: kelmora\n", "\n" + changes.stdout)


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError("no %s in CMakeCache.txt" % name)


def symbol_entries(text):
    """A symbols file's header lines and its symbols, demangled, with their versions."""
    entries = set()
    mangled = []
    for line in text.splitlines():
        cplusplus = re.match(r'^ \(c\+\+\)"(.+)" (\S+)$', line)
        plain = re.match(r"^ (\S+) (\S+)$", line)
        if cplusplus:
            entries.add(cplusplus.groups())
        elif plain and plain.group(1).startswith("_Z"):
            mangled.append(plain.groups())
        elif plain:
            entries.add(plain.groups())
        else:
            entries.add((line, ""))
    names = subprocess.run(["c++filt"], input="\n".join(m[0] for m in mangled), text=True,
                           capture_output=True, check=True).stdout.splitlines()
    entries |= {(name, version) for name, (_, version) in zip(names, mangled)}
    return entries


class DebianConventions(unittest.TestCase):
    """What Debian and a developer on it expect of a library's packages."""

    def test_multi_arch_fields(self):
        # package, Architecture, Multi-Arch (dpkg reads a missing field as "no")
        cases = [
            (runtime_package(), "amd64", "same"),
            ("libkelmora-lintrex-dev", "amd64", "same"),
            ("libkelmora-lintrex-doc", "all", "foreign"),
            ("kelmora", "amd64", "no"),
        ]
        for name, arch, multi_arch in cases:
            with self.subTest(package=name):
                deb = package_file(name)
                self.assertEqual(run(["dpkg-deb", "-f", deb, "Architecture"]).stdout.strip(), arch)
                self.assertEqual(run(["dpkg-deb", "-f", deb, "Multi-Arch"]).stdout.strip(),
                                 multi_arch)

    def test_multi_arch_same_packages_keep_arch_specific_files_in_arch_folders(self):
        # Files outside /usr/lib/<triplet> are shared between the architectures' copies of the
        # package, so they must be the same everywhere: headers and documentation only.
        arch = multiarch()
        for name in (runtime_package(), "libkelmora-lintrex-dev"):
            with self.subTest(package=name):
                listing = run(["dpkg-deb", "-c", package_file(name)]).stdout.splitlines()
                # mode, owner, size, date, time, path (and " -> target" for a link)
                files = [line.split(None, 5)[5].split(" -> ")[0] for line in listing
                         if not line.startswith("d")]
                self.assertTrue(files)
                for path in files:
                    self.assertTrue(path.startswith(("./usr/lib/%s/" % arch, "./usr/include/",
                                                     "./usr/share/doc/")), path)

    def test_pkg_config_names_the_install_prefix_and_adds_no_system_include_folder(self):
        root = unpack(self, package_file("libkelmora-lintrex-dev"))
        pc_dir = os.path.join(root, "usr", "lib", multiarch(), "pkgconfig")
        env = dict(os.environ, PKG_CONFIG_PATH=pc_dir)
        variables = {name: run(["pkg-config", "--variable=" + name, "kelmora-lintrex"],
                               env=env).stdout.strip()
                     for name in ("prefix", "includedir", "libdir")}
        self.assertEqual(variables, {"prefix": "/usr", "includedir": "/usr/include",
                                     "libdir": "/usr/lib/" + multiarch()})
        cflags = run(["pkg-config", "--cflags", "kelmora-lintrex"], env=env)
        self.assertEqual(cflags.returncode, 0, cflags.stderr)
        self.assertIn("-I/usr/include/%s/qt6" % multiarch(), cflags.stdout.split())
        self.assertNotIn("-I/usr/include", cflags.stdout.split())
        libs = run(["pkg-config", "--libs", "kelmora-lintrex"], env=env).stdout.split()
        self.assertIn("-lkelmora-lintrex", libs)
        self.assertFalse([flag for flag in libs if flag.startswith("-L")], libs)

    def test_symbols_file_lists_the_library_and_a_removed_symbol_fails_the_build(self):
        source = cache_value("CMAKE_HOME_DIRECTORY")
        template = os.path.join(source, "lib", "kelmora-lintrex.symbols")
        deb = package_file(runtime_package())
        control = scratch_dir("kelmora-control-")
        self.addCleanup(shutil.rmtree, control, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        with open(template) as f:
            wanted = f.read().replace("#PACKAGE#", runtime_package())
        # The library exports exactly what the file in the tree lists, at the versions there
        # (dpkg-gensymbols writes the C++ names mangled).
        with open(os.path.join(control, "symbols")) as f:
            self.assertEqual(symbol_entries(f.read()), symbol_entries(wanted),
                             "make symbols regenerates the file")

        # The package build's check, on a copy of the package, with the file as it is and
        # with a symbol that the library no longer has.
        node = re.search(r"@(KELMORA_LINTREX_\d+)", wanted).group(1)
        doctored = os.path.join(control, "doctored.symbols")
        with open(doctored, "w") as f:
            f.write(wanted.replace("#PACKAGE#", runtime_package()) +
                    ' (c++)"TLintrex::removedLater()@%s" 0.1.0\n' % node)
        for symbols, fails in ((template, False), (doctored, True)):
            with self.subTest(symbols=os.path.basename(symbols)):
                work = scratch_dir("kelmora-finish-")
                self.addCleanup(shutil.rmtree, work, ignore_errors=True)
                copy = os.path.join(work, os.path.basename(deb))
                shutil.copy(deb, copy)
                result = run(["cmake", "-DCPACK_PACKAGE_FILES=" + copy,
                              "-DCPACK_TOPLEVEL_DIRECTORY=" + work,
                              "-DCPACK_PACKAGE_VERSION=" + project_version(),
                              "-DCPACK_KELMORA_SYMBOLS=%s=%s" % (runtime_package(), symbols),
                              "-P", os.path.join(source, "packaging", "debian", "finish.cmake")])
                self.assertEqual(result.returncode != 0, fails, result.stdout + result.stderr)
                if fails:
                    self.assertIn("symbols went away", result.stderr)
                    self.assertIn("TLintrex::removedLater()", result.stderr)

    def test_reference_qt_help_file_and_example_in_the_doc_package(self):
        name = "libkelmora-lintrex-doc"
        root = unpack(self, package_file(name))
        doc = os.path.join(root, "usr", "share", "doc", name)
        source = cache_value("CMAKE_HOME_DIRECTORY")
        example = os.path.join(source, "examples", "serialform")
        for file in os.listdir(example):
            with self.subTest(example=file):
                self.assertEqual(read_bytes(os.path.join(doc, "examples", "serialform", file)),
                                 read_bytes(os.path.join(example, file)))
        with open(os.path.join(doc, "html", "classTLintrex.html")) as f:
            page = f.read()
        for member in ("sendbyte", "readcmd", "Setconnect"):
            self.assertIn(member, page)
        self.assertTrue(os.path.isfile(os.path.join(doc, "html", "index.html")))
        self.assertFalse(os.path.exists(os.path.join(doc, "html", "index.qhp")))
        # The Qt help file, where Qt keeps its own: an index that Assistant can search.
        qch = os.path.join(root, "usr", "share", "qt6", "doc", "kelmora-lintrex.qch")
        with sqlite3.connect("file:%s?mode=ro" % qch, uri=True) as db:
            names = {row[0] for row in db.execute("SELECT Name FROM IndexTable")}
            namespace = db.execute("SELECT Name FROM NamespaceTable").fetchone()[0]
        self.assertIn("TLintrex", names)
        self.assertTrue([n for n in names if n.startswith("sendbyte")], names)
        self.assertEqual(namespace, "org.example.kelmora.lintrex")
        # Nothing is registered at install: no maintainer scripts.
        control = scratch_dir("kelmora-control-")
        self.addCleanup(shutil.rmtree, control, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-e", package_file(name), control], check=True)
        self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums"])

    def test_remove_leaves_no_package_in_state_rc(self):
        # A package keeps the state "rc" (config-files) after dpkg -r / apt-get remove when it
        # has conffiles or a postrm. Each package is installed into a dpkg root of its own and
        # removed; dpkg then forgets it entirely.
        root = scratch_dir("kelmora-dpkg-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        admin = os.path.join(root, "var", "lib", "dpkg")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, folder))
        for file in ("status", "available"):
            open(os.path.join(admin, file), "w").close()
        env = dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin")
        dpkg = ["dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless",
                "--log=/dev/null"]
        packages = built_packages()
        installed = run(dpkg + ["--install", *packages], env=env)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        for deb in packages:
            name = run(["dpkg-deb", "-f", deb, "Package"]).stdout.strip()
            with self.subTest(package=name):
                removed = run(dpkg + ["--remove", name], env=env)
                self.assertEqual(removed.returncode, 0, removed.stderr)
                state = run(["dpkg-query", "--root=" + root, "-W",
                             "-f=${db:Status-Abbrev}", name])
                self.assertNotEqual(state.stdout[:2], "rc", name)
                self.assertIn("no packages found", state.stderr)


class InstalledLayout(unittest.TestCase):
    """The unpacked program where users meet it: on a display, closed from the desktop."""

    @classmethod
    def setUpClass(cls):
        Package.get()
        cls.xvfb = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.close()

    def session(self, uid):
        user = UserSession(uid)
        self.addCleanup(user.cleanup)
        return user

    def assertNothingBeside(self):
        self.assertFalse(os.path.exists(Package.path("usr/bin/config.txt")))

    def test_a_new_user_gets_a_default_file_in_the_config_folder_and_edits_load(self):
        user = self.session(NOBODY)
        user.run_and_close(self.xvfb)
        self.assertEqual(read_bytes(user.config), crlf_file(DEFAULTS))
        self.assertEqual(os.stat(user.config).st_uid, NOBODY)
        self.assertNothingBeside()

        # Edited by hand, LF line ends: the values load into the window and are saved back
        # from it. The push-button command 300 comes back as 44 (the command edits keep the
        # byte value), proving it went through the window, not just left in place.
        edited = list(DEFAULTS)
        edited[0] = "Start"
        edited[1] = "300"
        edited[40] = "Pump on"
        edited[159] = "abc"
        with open(user.config, "w") as f:
            f.write("\n".join(edited) + "\n")
        user.run_and_close(self.xvfb)
        edited[1] = "44"
        self.assertEqual(read_bytes(user.config), crlf_file(edited))

    def test_the_administrators_file_is_read_while_the_user_has_none_and_never_written(self):
        user = self.session(NOBODY)
        admin_dir = os.path.join(user.admin, "kelmora")
        os.mkdir(admin_dir)
        admin_file = os.path.join(admin_dir, "config.txt")
        admin_values = ["Site %d" % k if k % 2 == 0 else str(k) for k in range(160)]
        with open(admin_file, "wb") as f:
            f.write(crlf_file(admin_values))
        # Writable by the user, so only the program's own rule keeps it unwritten.
        os.chown(admin_dir, NOBODY, NOBODY)
        os.chown(admin_file, NOBODY, NOBODY)
        before = snapshot(user.admin)

        user.run_and_close(self.xvfb)
        self.assertEqual(snapshot(user.admin), before)
        with open(user.config, "rb") as f:
            saved = f.read().decode().split("\r\n")[:-1]
        # The push-button commands normalise to bytes; every other value is as the admin wrote.
        self.assertEqual(saved[0], "Site 0")
        self.assertEqual(saved[1], "1")
        self.assertEqual(saved[41], "41")
        self.assertEqual(saved[158], "Site 158")
        self.assertEqual(saved[40:], admin_values[40:])

        # Once the user has a file of their own, the administrator's no longer counts.
        with open(user.config, "wb") as f:
            f.write(crlf_file(["Mine", "7"]))
        user.run_and_close(self.xvfb)
        self.assertEqual(read_bytes(user.config), crlf_file(["Mine", "7"] + DEFAULTS[2:]))
        self.assertEqual(snapshot(user.admin), before)

    def test_an_unwritable_config_folder_names_the_users_path_and_loses_nothing(self):
        # Nothing was edited, so nothing is lost when the new user's file cannot be made: the
        # window closes and standard error names the user's own path and why.
        user = self.session(NOBODY)
        os.makedirs(os.path.dirname(user.config))
        os.chmod(os.path.dirname(user.config), 0o555)
        stderr = user.run_and_close(self.xvfb)
        self.assertIn("config.txt: %s: Permission denied" % user.config, stderr)
        self.assertFalse(os.path.exists(user.config))
        # Once the folder is the user's, the next close makes the file.
        os.chmod(os.path.dirname(user.config), 0o755)
        os.chown(os.path.dirname(user.config), NOBODY, NOBODY)
        user.run_and_close(self.xvfb)
        self.assertEqual(read_bytes(user.config), crlf_file(DEFAULTS))

    def test_as_root_it_writes_nothing_outside_the_users_config_folder(self):
        user = self.session(0)
        admin_dir = os.path.join(user.admin, "kelmora")
        os.mkdir(admin_dir)
        with open(os.path.join(admin_dir, "config.txt"), "wb") as f:
            f.write(crlf_file(["Admin"]))
        root_before = snapshot(Package.get().root)
        base_before = snapshot(user.base)

        user.run_and_close(self.xvfb)
        self.assertEqual(snapshot(Package.get().root), root_before)
        base_after = snapshot(user.base)
        changed = {path for path in set(base_before) | set(base_after)
                   if base_before.get(path) != base_after.get(path)}
        # The runtime folder belongs to the session (the X and D-Bus clients' sockets).
        changed = {p for p in changed if not p.startswith("run" + os.sep) and p != "run"}
        self.assertEqual(changed, {"home", "home/.config", "home/.config/kelmora",
                                   "home/.config/kelmora/config.txt"})
        self.assertEqual(read_bytes(user.config), crlf_file(["Admin"] + DEFAULTS[1:]))


class Weston:
    """A headless Wayland compositor with a socket of its own, for the life of this object."""

    def __init__(self):
        self.runtime = scratch_dir("kelmora-wayland-")
        os.chmod(self.runtime, 0o700)
        self.socket = "kelmora-%d" % os.getpid()
        # --use-pixman: the headless output draws nothing without it; --debug lets
        # weston-screenshooter take the screen.
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug",
             "--socket=" + self.socket, "--idle-time=0"],
            env={"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.runtime},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(os.path.join(self.runtime, self.socket)):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("weston did not start")
            time.sleep(0.05)

    def settled_screenshot(self, name):
        """A screenshot once the desktop shell has drawn its background and panel: two in a row
        that differ in little more than the panel's clock."""
        deadline = time.monotonic() + TIMEOUT
        last = self.screenshot(name + ".first.png")
        while True:
            time.sleep(0.3)
            shot = self.screenshot(name)
            if changed_pixels(last, shot) < 2000:
                return shot
            if time.monotonic() > deadline:
                raise AssertionError("the desktop keeps changing")
            os.rename(shot, last)

    def env(self):
        return {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.runtime,
                "WAYLAND_DISPLAY": self.socket}

    def screenshot(self, name):
        """A PNG of the whole output, taken by weston-screenshooter."""
        before = set(os.listdir(self.runtime))
        shot = run(["weston-screenshooter"], env=self.env(), cwd=self.runtime)
        if shot.returncode != 0:
            raise AssertionError("weston-screenshooter: " + shot.stderr)
        made = [f for f in set(os.listdir(self.runtime)) - before if f.endswith(".png")]
        if len(made) != 1:
            raise AssertionError("weston-screenshooter wrote %s" % made)
        path = os.path.join(self.runtime, name)
        os.rename(os.path.join(self.runtime, made[0]), path)
        return path

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(TIMEOUT)
        shutil.rmtree(self.runtime, ignore_errors=True)


def changed_pixels(a, b):
    """How many pixels differ between two PNGs of the same size (ImageMagick's compare)."""
    result = run(["compare", "-metric", "AE", "-fuzz", "2%", a, b, "null:"])
    return int(float(result.stderr.split()[0]))


class WaylandDesktop(unittest.TestCase):
    """The unpacked program on a Wayland desktop: the session names Wayland and no X display
    is there, so only Qt's Wayland platform (the recommended qt6-wayland) can show it."""

    def test_the_window_shows_natively_on_wayland(self):
        Package.get()
        weston = Weston()
        self.addCleanup(weston.close)
        desktop = weston.settled_screenshot("desktop.png")
        user = UserSession(0)
        self.addCleanup(user.cleanup)
        env = dict(weston.env(), HOME=user.home, XDG_SESSION_TYPE="wayland",
                   XDG_CONFIG_DIRS=user.admin, LD_LIBRARY_PATH=Package.get().libdir)
        proc = subprocess.Popen([Package.path("usr/bin/kelmora")], env=env, cwd=user.base,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(proc.communicate, timeout=TIMEOUT)
        self.addCleanup(proc.terminate)
        # The main window (about 640 x 520 pixels) is on the screen once most of its area has
        # been drawn over the empty desktop.
        least = 640 * 520 // 2
        deadline = time.monotonic() + TIMEOUT
        changed = 0
        while changed < least:
            if proc.poll() is not None:
                self.fail("the program ended with status %d:\n%s"
                          % (proc.returncode, proc.communicate()[1]))
            if time.monotonic() > deadline:
                self.fail("no window on the Wayland desktop: %d pixels changed" % changed)
            time.sleep(0.3)
            changed = changed_pixels(desktop, weston.screenshot("window.png"))
        with open("/proc/%d/maps" % proc.pid) as f:
            maps = f.read()
        self.assertIn("libQt6WaylandClient.so", maps)
        self.assertNotIn("libQt6XcbQpa.so", maps)


class CommandLine(unittest.TestCase):
    """Both programs' options, without a display: the options are read before any window."""

    def test_options(self):
        Package.get()
        version = project_version()
        app = Package.path("usr/bin/kelmora")
        devsim = Package.path("usr/bin/kelmora-devsim")
        usage = "Usage: kelmora [options]"
        offscreen = ["-platform", "offscreen"]
        # program, arguments, exit status, text on stdout, text on stderr ("" = nothing)
        cases = [
            (app, ["--help"], 0, usage, ""),
            (app, ["-h"], 0, "--com1 <device>", ""),
            (app, ["--version"], 0, "kelmora %s\n" % version, ""),
            (app, ["-v"], 0, "kelmora %s\n" % version, ""),
            (app, ["--com3", "/dev/ttyUSB0", "--version"], 0, "kelmora %s\n" % version, ""),
            # An option the program does not know may be Qt's: the application object takes
            # Qt's out first (so these need a platform), and the rest is refused after.
            (app, [*offscreen, "--bogus"], 2, "", "kelmora: Unknown option 'bogus'."),
            (app, [*offscreen, "--bogus"], 2, "", usage),
            (app, ["--com1"], 2, "", "kelmora: Missing value after '--com1'."),
            (app, ["--com1", ""], 2, "", "kelmora: --com1 needs a device path"),
            (app, [*offscreen, "--com0", "/dev/ttyS0"], 2, "", "Unknown option 'com0'."),
            (app, [*offscreen, "--com21", "/dev/ttyS0"], 2, "", "Unknown option 'com21'."),
            (app, ["/dev/ttyUSB0"], 2, "", "kelmora: unexpected argument '/dev/ttyUSB0'"),
            (app, [*offscreen, "-x"], 2, "", "Unknown option 'x'."),
            # Qt's own options pass through to the application object, with their values, and
            # -reverse is one option, not -r -e -v ...
            (app, ["-platform", "offscreen", "--version"], 0, "kelmora %s\n" % version, ""),
            (app, ["-style", "Fusion", "-reverse", "-v"], 0, "kelmora %s\n" % version, ""),
            (app, [*offscreen, "-style", "Fusion", "-reverse", "stray"], 2, "",
             "kelmora: unexpected argument 'stray'"),
            # An option of Qt's that no list here names: Qt takes it, the wrong one is named.
            (app, [*offscreen, "-testability", "--bogus"], 2, "", "Unknown option 'bogus'."),
            (devsim, ["--version"], 0, "kelmora-devsim %s\n" % version, ""),
            (devsim, ["--help"], 0, "--version", ""),
            (devsim, ["--bogus"], 2, "", "kelmora-devsim: unknown option '--bogus'"),
        ]
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["LD_LIBRARY_PATH"] = Package.get().libdir
        for program, args, status, out, err in cases:
            with self.subTest(program=os.path.basename(program), args=args):
                result = run([program, *args], env=env)
                self.assertEqual(result.returncode, status, result.stderr)
                if status == 0 and out.endswith("\n"):
                    self.assertEqual(result.stdout, out)
                else:
                    self.assertIn(out, result.stdout)
                if err:
                    self.assertIn(err, result.stderr)
                else:
                    self.assertEqual(result.stderr, "")

    def test_com_option_names_the_device_the_connect_button_opens(self):
        # COM1, the port the program starts with, is a simulated device named only by --com1;
        # the click on "打开串口" must open that device.
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        sim = subprocess.Popen([os.path.join(BUILD, "tools", "kelmora-devsim"), "--quiet"],
                               stdout=subprocess.PIPE)
        self.addCleanup(sim.communicate, timeout=TIMEOUT)
        self.addCleanup(sim.terminate)
        device = first_line(sim).strip()
        user = UserSession(0)
        self.addCleanup(user.cleanup)
        proc = subprocess.Popen([Package.path("usr/bin/kelmora"), "--com1", device],
                                env=user.env(xvfb), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        window = xvfb.wait_for("Tavrel", proc)
        time.sleep(0.3)
        xvfb.click(window, 50, 28)  # "打开串口", the first control of the top row
        xvfb.wait_for("COM1", proc)
        fds = "/proc/%d/fd" % proc.pid
        held = {os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)}
        self.assertIn(device, held)
        time.sleep(0.2)
        xvfb.press_return()  # "Connected"
        deadline = time.monotonic() + TIMEOUT
        while xvfb.find("COM1") is not None and time.monotonic() < deadline:
            time.sleep(0.05)
        xvfb.close_window(window)
        xvfb.wait_for("COM1", proc)  # "DisConnected"
        time.sleep(0.2)
        xvfb.press_return()
        proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
