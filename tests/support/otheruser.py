"""Runs a built program as another user, who cannot reach the build tree.

The build tree may sit in a private folder (a home folder of mode 0700, a `mktemp -d`): the
other user then reaches neither the program, nor the project's libraries it finds through its
run path, nor the files the environment names (the X authority, the runtime folder, the
sanitizers' suppressions). A `Stage` copies all of that into a folder under /tmp that the user
can read, and gives it an X authority and a runtime folder of its own.
"""
import os
import re
import shutil
import subprocess
import tempfile

SYSTEM_LIBRARY_DIRS = ("/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/")


def project_libraries(program):
    """The shared libraries `program` loads from outside the system's folders."""
    done = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
    found = []
    for line in done.stdout.splitlines():
        match = re.match(r"\s*(\S+) => (/\S+)", line)
        if match and not match.group(2).startswith(SYSTEM_LIBRARY_DIRS):
            found.append((match.group(1), match.group(2)))
    return found


class Stage:
    """A folder under /tmp for one unprivileged run; remove() takes it away."""

    def __init__(self, uid, prefix="kelmora-user-"):
        self.uid = uid
        self.dir = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
        os.chmod(self.dir, 0o755)
        self.libdir = os.path.join(self.dir, "lib")
        os.mkdir(self.libdir)
        os.chmod(self.libdir, 0o755)
        self.home = self.own_folder("home", 0o755)
        self.runtime = self.own_folder("run", 0o700)

    def own_folder(self, name, mode):
        path = os.path.join(self.dir, name)
        os.mkdir(path)
        os.chmod(path, mode)
        os.chown(path, self.uid, self.uid)
        return path

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def program(self, built, name=None):
        """Copies the program `built` and the project's libraries it uses; the copy's path."""
        path = os.path.join(self.dir, name or os.path.basename(built))
        shutil.copy(built, path)
        os.chmod(path, 0o755)
        for soname, library in project_libraries(built):
            copy = os.path.join(self.libdir, soname)
            shutil.copy(library, copy)
            os.chmod(copy, 0o755)
        return path

    def command(self, cmd):
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.uid, "--clear-groups",
                *cmd]

    def env(self, base):
        """`base` with what the user needs in place of what it cannot read."""
        env = dict(base)
        env["LD_LIBRARY_PATH"] = self.libdir
        env["HOME"] = self.home
        env["XDG_RUNTIME_DIR"] = self.runtime
        if "DISPLAY" in env:
            env["XAUTHORITY"] = self.x_authority(base)
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in env:
                # Only the option itself, not print_suppressions=0 and the like.
                env[name] = re.sub(r"(^|:)(suppressions=)([^:]+)",
                                   lambda m: m.group(1) + m.group(2) + self.readable(m.group(3)),
                                   env[name])
        return env

    def readable(self, path):
        copy = os.path.join(self.dir, "%d-%s" % (len(os.listdir(self.dir)),
                                                 os.path.basename(path)))
        shutil.copy(path, copy)
        os.chmod(copy, 0o644)
        return copy

    def x_authority(self, base):
        """An X authority file of the user's own with the display's cookie, where it has one
        (a server started with -ac needs none, and the file stays empty)."""
        path = os.path.join(self.dir, "Xauthority")
        cookie = subprocess.run(["xauth", "extract", "-", base["DISPLAY"]], env=base,
                                capture_output=True, timeout=30).stdout
        open(path, "wb").close()
        if cookie:
            subprocess.run(["xauth", "-f", path, "merge", "-"], input=cookie,
                           capture_output=True, timeout=30, check=True)
        os.chown(path, self.uid, self.uid)
        os.chmod(path, 0o600)
        return path
