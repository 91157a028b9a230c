#!/usr/bin/python3
"""The serial-driver rig: runs the component on real Linux serial drivers in a virtual machine.

QEMU (TCG) boots Debian's own kernel, taken from its package without installing it, with a
small busybox initramfs that holds the guest program (vmguest.cpp) and what it needs. The guest
sees two real devices: /dev/ttyS1, an emulated 16550A served by the kernel's 8250 driver, whose
far end is a telnet socket here; and /dev/ttyUSB0, an emulated FTDI adapter on xHCI served by
ftdi_sio, whose far end is a plain socket here (everything that arrives there is echoed back).
QEMU traces every register write of the UART, so DTR and RTS (modem control register, bit 0 and
bit 1) can be timed; its monitor pulls the adapter out and plugs it in again.

Each case of CASES runs a shell snippet in the guest; its check judges the guest's output, the
bytes that reached the far ends, the UART's register writes and `stty -a` before and after.
One boot per group of cases. Any missing piece (QEMU, the kernel package) fails the test with
the reason; nothing is skipped.

Usage: vmrig.py --guest PATH [--work DIR] [--cases NAME,...]
The kernel is kept in $KELMORA_VM_CACHE (default ~/.cache/kelmora-vm) between runs.
"""

import argparse
import fcntl
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

DEVICE_S1 = "/dev/ttyS1"
DEVICE_USB = "/dev/ttyUSB0"
DEVICE_ACM = "/dev/ttyACM0"  # the real cdc-acm driver, looped back to the gadget below
DEVICE_GADGET = "/dev/ttyGS0"  # the USB gadget's serial port: the ACM line's far end
GUEST = "/bin/kelmora-vmguest"
# The lines known to the component; the guest program's COM3 is a pseudo-terminal of its own.
GUEST_ENV = f"KELMORA_COM1={DEVICE_S1} KELMORA_COM2={DEVICE_USB} KELMORA_COM4={DEVICE_ACM}"
# Modules every boot loads, with what they depend on, in load order; and those of the groups
# that need more. The ACM line is loaded only where it is used: the unplug case finds the FTDI
# adapter as the system's first serial device, which an ACM device would come before.
MODULES = ["xhci_pci", "ftdi_sio"]
# The FTDI adapter's serial number, the same at every plug: without one QEMU makes it from the
# adapter's place on the bus, which a replug changes, and the adapter would be another device.
USB_SERIAL = "KLM00001"
GROUP_MODULES = {"acm": ["dummy_hcd", "u_serial", "usb_f_acm", "g_serial", "cdc-acm", "usbmon"]}
# FTDI adapters of a group beside the first, by QEMU id and USB serial number: their far ends
# are sockets here from the boot on, the adapters themselves come and go as the guest asks.
GROUP_ADAPTERS = {"bind": {"ua": "KELMORAA", "ub": "KELMORAB"}}
BIND_TRIALS = 50
BIND_BUDGET_MS = 130000  # half for each phase (about a second a trial: 50 swaps fit in the
# first); the guest stops starting trials then, and says how many it ran
BIND_LEAST_TRIALS = 8
# A bound adapter back is opened again by the component within this of its node appearing (the
# median over the trials; any one may be later on a loaded host, up to the hang bound).
RETURN_MEDIAN_MS = 1000
RETURN_HANG_MS = 8000
ALL_DEVICES = [DEVICE_S1, DEVICE_USB, DEVICE_ACM, DEVICE_GADGET]
BOOT_LIMIT_S = 600
ACM_PULSE_LIMIT_MS = 250  # DTR/RTS raised by the kernel until the component's clear, on ACM
# The same on the 16550: the median is a tenth of a millisecond, but a device that streams
# while the port opens stretches single pulses to a few milliseconds (the kernel takes its
# bytes and echoes them inside open()); a limit against a stuck clear only.
UART_PULSE_LIMIT_MS = 50
CLOSE_LIMIT_MS = 1500  # the longest a close may hold the main thread, on any driver and state
# A close on a line whose far end reads nothing: the drain gives up at once (500 ms at most) and
# the device's close() is waited for 100 ms; one that waits out a write's 1000 ms limit overruns.
STALLED_CLOSE_LIMIT_MS = 800


class RigError(Exception):
    """The rig itself cannot run: a missing tool, no kernel, a VM that does not boot."""


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, capture_output=True, **kw).stdout


def tool(name, package):
    """A program's path; the sbin folders count too, which an ordinary user's PATH may lack."""
    path = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if not path:
        raise RigError(f"{name} is not installed (package {package})")
    return path


# ---------------------------------------------------------------- kernel and initramfs


def kernel(cache: Path):
    """Debian's current amd64 kernel, unpacked (not installed) into the cache."""
    why = "no linux-image dependency"
    try:
        deps = run(["apt-cache", "depends", "linux-image-amd64"])
    except (OSError, subprocess.CalledProcessError) as e:
        deps = ""
        why = f"apt-cache depends linux-image-amd64 failed: {e}"
    match = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)\b", deps)
    if match:
        package = match.group(1)
    else:
        # No package lists (no network): a kernel unpacked by an earlier run still serves.
        cached = sorted(cache.glob("linux-image-*/.unpacked"))
        if not cached:
            raise RigError("no kernel: cannot find Debian's linux-image-amd64 package "
                           f"({why}); "
                           "run apt-get update")
        package = cached[-1].parent.name
    root = cache / package
    version = package[len("linux-image-"):]
    cache.mkdir(parents=True, exist_ok=True)
    # Another rig on this machine may be unpacking the same kernel.
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        unpack(cache, root, package, version)
    return root / "boot" / f"vmlinuz-{version}", root, version


def unpack(cache: Path, root: Path, package: str, version: str):
    """Downloads and unpacks `package` into `root`, unless an earlier run did."""
    if (root / ".unpacked").exists():
        return
    for old in cache.glob(f"{package}_*.deb"):
        old.unlink()
    try:
        run(["apt-get", "download", package], cwd=cache)
        deb = next(cache.glob(f"{package}_*.deb"))
        shutil.rmtree(root, ignore_errors=True)
        run(["dpkg-deb", "-x", str(deb), str(root)])
        # The package ships no modules.dep; modprobe needs it to know the load order.
        run([tool("depmod", "kmod"), "-b", str(root), version])
    except (OSError, subprocess.CalledProcessError, StopIteration) as e:
        detail = getattr(e, "stderr", "") or str(e)
        raise RigError(f"cannot fetch kernel package {package}: {detail.strip()}")
    deb.unlink()
    (root / ".unpacked").touch()


def modules(root: Path, version: str, names, loaded=()):
    """The module files for `names`, dependencies first, each once and none of `loaded`."""
    files = []
    for name in names:
        out = run([tool("modprobe", "kmod"), "-d", str(root), "-S", version, "--show-depends", name])
        for line in out.splitlines():
            if (line.startswith("insmod ") and line.split()[1] not in files
                    and line.split()[1] not in loaded):
                files.append(line.split()[1])
    return files


def libraries(binary: str):
    """Every library `ldd` lists for `binary`, the loader included."""
    libs = []
    for line in run(["ldd", binary]).splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            libs.append(match.group(1))
    return libs


def qt_plugin_dir():
    try:
        return run(["qtpaths6", "--plugin-dir"]).strip()
    except (OSError, subprocess.CalledProcessError):
        return "/usr/lib/x86_64-linux-gnu/qt6/plugins"


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /tmp
mount -t devpts devpts /dev/pts
group=$(sed -n 's/.*kelmora.group=\([a-z0-9_]*\).*/\1/p' /proc/cmdline)
for m in $(cat /modules.order /modules-$group.order 2>/dev/null); do
  insmod "$m" || echo "@@MODULE-FAILED $m"
done
for i in $(seq 100); do [ -e /dev/ttyUSB0 ] && break; sleep 0.2; done
if [ -e /modules-$group.order ]; then
  mount -t debugfs debugfs /sys/kernel/debug
  for i in $(seq 100); do [ -e /dev/ttyACM0 ] && [ -e /dev/ttyGS0 ] && break; sleep 0.2; done
  stty -F /dev/ttyGS0 raw -echo
fi
echo "@@BOOTED $group"
. "/cases/$group.sh"
echo "@@DONE"
poweroff -f
"""


def initramfs(work: Path, guest: str, root: Path, version: str, groups, seed: int):
    """A cpio archive: busybox, the guest program and its libraries, Qt's offscreen plugin,
    the USB modules, /init and one script per group of cases."""
    tree = work / "initramfs"
    shutil.rmtree(tree, ignore_errors=True)
    for d in ("bin", "dev", "proc", "sys", "tmp", "cases", "lib/modules"):
        (tree / d).mkdir(parents=True, exist_ok=True)

    def put(src, dest=None):
        target = tree / (dest or src).lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(os.path.realpath(src), target)

    # Debian's busybox-static puts a static busybox at /bin/busybox.
    busybox = "/bin/busybox"
    ldd = subprocess.run(["ldd", busybox], capture_output=True, text=True)
    if not os.path.exists(busybox) or "not a dynamic executable" not in ldd.stdout + ldd.stderr:
        raise RigError("a static /bin/busybox is missing (package busybox-static)")
    put(busybox, "/bin/busybox")
    put(guest, GUEST)
    plugin = os.path.join(qt_plugin_dir(), "platforms", "libqoffscreen.so")
    if not os.path.exists(plugin):
        raise RigError(f"Qt's offscreen platform plugin is missing: {plugin}")
    put(plugin)
    for lib in set(libraries(guest) + libraries(plugin)):
        put(lib)
    common = modules(root, version, MODULES)
    lists = {"modules.order": common}
    for group in groups:
        if group in GROUP_MODULES:
            lists[f"modules-{group}.order"] = modules(root, version, GROUP_MODULES[group], common)
    for name, files in lists.items():
        order = []
        for ko in files:
            dest = "/lib/modules/" + os.path.basename(ko)
            put(ko, dest)
            order.append(dest)
        (tree / name).write_text("\n".join(order) + "\n")
    (tree / "init").write_text(INIT)
    (tree / "init").chmod(0o755)
    for group, cases in groups.items():
        (tree / "cases" / f"{group}.sh").write_text("".join(c.script(seed) for c in cases))
    archive = work / "initramfs.cpio"
    files = run(["find", "."], cwd=tree)
    cpio = tool("cpio", "cpio")
    with open(archive, "wb") as out:
        subprocess.run([cpio, "-o", "-H", "newc", "--quiet"], cwd=tree, input=files.encode(),
                       stdout=out, check=True)
    return archive


# ---------------------------------------------------------------- the machine


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# QEMU's telnet server opens with WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY and DO BINARY.
# After that the guest's bytes come raw: QEMU 7.2 does not double a 0xFF the guest sends, so
# taking telnet escapes out of the stream would corrupt the data.
TELNET_GREETING = 12


class Line:
    """The host's end of one of the guest's lines: what it received, tagged with the trial
    the guest named last; whether it echoes; whether it floods the guest."""

    def __init__(self, sock, telnet: bool, echo: bool):
        self.sock = sock
        self.telnet = telnet
        self.greeting = TELNET_GREETING if telnet else 0
        self.echo = echo
        self.chunks = []  # (host time, bytes, tag)
        self.send_lock = threading.Lock()
        self.flood = threading.Event()
        self.flooded = []  # (host time before the send, bytes the send took) of the flood

    def send(self, data: bytes):
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        with self.send_lock:
            self.sock.sendall(data)

    def send_break(self):
        with self.send_lock:
            self.sock.sendall(b"\xff\xf3")  # IAC BRK

    def flood_loop(self):
        """While flooding: 64 printable bytes every 2 ms, dropped when the guest does not take
        them, so nothing stale piles up in the socket for later trials."""
        pattern = bytes(range(0x20, 0x7F)) * 2
        i = 0
        while True:
            self.flood.wait()
            try:
                with self.send_lock:
                    t = time.time()
                    self.flooded.append((t, self.sock.send(pattern[i:i + 64],
                                                           socket.MSG_DONTWAIT)))
            except BlockingIOError:
                pass
            except OSError:
                return
            i = (i + 64) % 95
            time.sleep(0.002)


class Machine:
    """One boot of the VM: its console, the far ends of both lines, its monitor and trace."""

    def __init__(self, work: Path, vmlinuz: Path, initrd: Path, group: str):
        self.work = work
        self.trace = work / f"trace-{group}.log"
        self.console = []  # (host time, line)
        self.tag = ""  # "case/trial" the far ends' bytes belong to
        self.case = ""
        self.requests_failed = []
        self.monitor_path = work / f"monitor-{group}.sock"
        for p in (self.trace, self.monitor_path):
            if p.exists():
                p.unlink()
        qemu = shutil.which("qemu-system-x86_64")
        if not qemu:
            raise RigError("qemu-system-x86_64 is not installed (package qemu-system-x86)")
        s1_port, usb_port = free_port(), free_port()
        self.adapters = GROUP_ADAPTERS.get(group, {})
        adapter_ports = {a: free_port() for a in self.adapters}
        cmd = [
            qemu, "-nodefaults", "-no-reboot", "-display", "none", "-accel", "tcg",
            "-m", "768", "-smp", "1",
            "-kernel", str(vmlinuz), "-initrd", str(initrd),
            "-append", f"console=ttyS0 quiet panic=-1 kelmora.group={group}",
            "-chardev", f"socket,id=s1,host=127.0.0.1,port={s1_port},server=on,wait=off,"
                        "telnet=on",
            "-serial", "stdio", "-serial", "chardev:s1",
            "-chardev", f"socket,id=c2,host=127.0.0.1,port={usb_port},server=on,wait=off",
            "-device", "qemu-xhci",
            "-device", f"usb-serial,id=u1,chardev=c2,serial={USB_SERIAL}",
            "-monitor", f"unix:{self.monitor_path},server=on,wait=off",
            "-trace", "serial_write", "-trace", "usb_serial_handle_control",
            "-D", str(self.trace), "-msg", "timestamp=on",
        ]
        for a, port in adapter_ports.items():
            cmd += ["-chardev", f"socket,id=c{a},host=127.0.0.1,port={port},server=on,wait=off"]
        (work / f"qemu-{group}.cmd").write_text(" ".join(cmd) + "\n")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.lines = {"s1": Line(self._connect(s1_port), telnet=True, echo=False),
                      "usb": Line(self._connect(usb_port), telnet=False, echo=True)}
        # Read from the start, as QEMU's FTDI stops the whole machine when nobody reads.
        for a, port in adapter_ports.items():
            self.lines[a] = Line(self._connect(port), telnet=False, echo=False)
        self.threads = [threading.Thread(target=self._read_console, daemon=True)]
        for line in self.lines.values():
            self.threads.append(threading.Thread(target=self._read_line, args=(line,),
                                                 daemon=True))
            threading.Thread(target=line.flood_loop, daemon=True).start()
        for t in self.threads:
            t.start()

    @property
    def s1(self):
        return [(t, d) for t, d, _ in self.lines["s1"].chunks]

    @property
    def usb(self):
        return [(t, d) for t, d, _ in self.lines["usb"].chunks]

    def _connect(self, port):
        deadline = time.monotonic() + 30
        while True:
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=5)
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RigError(f"QEMU did not start (exit {self.proc.poll()}): "
                                   + self.proc.stdout.read().decode(errors="replace")[-2000:])
                time.sleep(0.1)

    def _read_line(self, line: Line):
        line.sock.settimeout(None)
        while True:
            try:
                data = line.sock.recv(4096)
            except OSError:
                return
            if not data:
                return
            if line.greeting:
                skip = min(line.greeting, len(data))
                line.greeting -= skip
                data = data[skip:]
                if not data:
                    continue
            line.chunks.append((time.time(), data, self.tag))
            if line.echo:
                line.send(data)

    def _read_console(self):
        for raw in self.proc.stdout:
            text = raw.decode(errors="replace").rstrip("\r\n")
            self.console.append((time.time(), text))
            words = text.split()
            if text.startswith("@@BEGIN "):
                self.case = words[1]
                self.tag = self.case
            elif text.startswith("@@END "):
                self.tag = ""
            elif text.startswith("@@TAP "):
                self.tag = f"{self.case}/{words[1]}"
            elif text.startswith("@@SEND "):
                self.lines[words[1]].send(bytes.fromhex(words[2]) if len(words) > 2 else b"")
            elif text.startswith("@@BREAK "):
                self.lines[words[1]].send_break()
            elif text.startswith("@@FLOOD "):
                flood = self.lines[words[1]].flood
                flood.set() if words[2] == "1" else flood.clear()
            elif text.startswith("@@ECHO "):
                self.lines[words[1]].echo = words[2] == "1"
            elif text == "@@UNPLUG":
                self._monitor("device_del u1")
            elif text == "@@REPLUG":
                self._monitor(f"device_add usb-serial,id=u1,chardev=c2,serial={USB_SERIAL}")
            elif text.startswith("@@UNPLUG ") and words[1] in self.adapters:
                self._unplug(words[1])
            elif text.startswith("@@PLUG ") and words[1] in self.adapters:
                self._plug(words[1])

    def _monitor(self, command, settle=0.5):
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(str(self.monitor_path))
                s.settimeout(5)
                s.sendall((command + "\n").encode())
                time.sleep(settle)
        except OSError as e:
            self.requests_failed.append(f"{command}: {e}")

    def _ask(self, command):
        """The monitor's answer to `command` (the text before its next prompt)."""
        def until_prompt(sock):
            text = b""
            while not text.endswith(b"(qemu) "):
                data = sock.recv(4096)
                if not data:
                    break
                text += data
            return text.decode(errors="replace")
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(str(self.monitor_path))
            s.settimeout(10)
            until_prompt(s)
            s.sendall((command + "\n").encode())
            return until_prompt(s)

    def _unplug(self, a):
        """Pulls adapter `a` out and waits until QEMU has let go of its id (the guest sees
        the tty go before that), so that it can be plugged in again at once."""
        try:
            self._ask(f"device_del {a}")
            deadline = time.monotonic() + 20
            while re.search(rf"ID: {a}\b", self._ask("info usb")):
                if time.monotonic() > deadline:
                    self.requests_failed.append(f"device_del {a}: still there after 20 s")
                    return
                time.sleep(0.02)
        except OSError as e:
            self.requests_failed.append(f"device_del {a}: {e}")

    def _plug(self, a):
        """Plugs adapter `a` in; while QEMU still finishes its last removal (its id or its
        chardev still in use), asks again."""
        command = f"device_add usb-serial,id={a},chardev=c{a},serial={self.adapters[a]}"
        try:
            deadline = time.monotonic() + 20
            while True:
                answer = self._ask(command).splitlines()
                error = next((l for l in answer if l.startswith("Error")), "")
                busy = "in use" in error or "Duplicate" in error
                if not error or not busy or time.monotonic() > deadline:
                    break
                time.sleep(0.02)
            if error:
                self.requests_failed.append(f"{command}: {error}")
        except OSError as e:
            self.requests_failed.append(f"{command}: {e}")

    def wait(self):
        try:
            self.proc.wait(timeout=BOOT_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise RigError(f"the VM did not finish within {BOOT_LIMIT_S} s; console tail:\n"
                           + "\n".join(l for _, l in self.console[-30:]))
        for line in self.lines.values():
            line.flood.clear()
        for t in self.threads:
            t.join(timeout=2)
        for line in self.lines.values():
            line.sock.close()


# ---------------------------------------------------------------- what a case saw


@dataclass
class Seen:
    lines: list  # the case's console lines
    results: dict  # RESULT key -> value
    stty_before: str
    stty_after: str
    s1: bytes  # what reached the 16550's far end during the case
    usb: bytes  # what reached the adapter's far end during the case
    mcr: list  # (host time, value) of the UART's modem control register writes
    lcr: list  # (host time, value) of its line control register writes
    writes: list  # (host time, register, value) of every UART register write
    marks: dict  # scratch-register mark -> host time
    tapped: dict  # trial -> {"s1": bytes, "usb": bytes}: what each far end on the host got
    timed: dict  # trial -> {"s1": [(host time, bytes)], ...}: the same with when it came
    adapters: dict  # QEMU id -> what reached that group adapter's far end from the case on
    ftdi: dict  # USB bus:address -> [(host time, DTR/RTS state)] of the FTDI adapters' requests
    flooded: dict  # far end -> [(host time, bytes)] of what its flood sent during the case

    def text(self):
        return "\n".join(self.lines)


def trace_writes(path: Path):
    """(host time, register, value) of every UART register write in QEMU's trace."""
    pattern = re.compile(r"@(\d+\.\d+):serial_write write addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
    writes = []
    if path.exists():
        for line in path.read_text(errors="replace").splitlines():
            m = pattern.search(line)
            if m:
                writes.append((float(m.group(1)), int(m.group(2), 16), int(m.group(3), 16)))
    return writes


def trace_ftdi_lines(path: Path):
    """(host time, USB bus:address, DTR/RTS state after it) of every modem-control request an
    FTDI adapter took, from QEMU's trace: the request's high byte says which lines it sets,
    its low byte to what."""
    pattern = re.compile(r"@(\d+\.\d+):usb_serial_handle_control dev (\d+:\d+) got control "
                         r"0x([0-9a-f]+), value 0x([0-9a-f]+)")
    states, events = {}, []
    if path.exists():
        for line in path.read_text(errors="replace").splitlines():
            m = pattern.search(line)
            if not m or int(m.group(3), 16) != FTDI_SET_MODEM_CTRL:
                continue
            dev, value = m.group(2), int(m.group(4), 16)
            mask = (value >> 8) & DTR_RTS
            state = (states.get(dev, 0) & ~mask) | (value & mask)
            states[dev] = state
            events.append((float(m.group(1)), dev, state))
    return events


def ftdi_in(events, start, stop):
    """The FTDI requests between `start` and `stop`, adapter by adapter."""
    out = {}
    for t, dev, state in events:
        if start <= t <= stop:
            out.setdefault(dev, []).append((t, state))
    return out


def ftdi_clears(events):
    """The times DTR and RTS went off again after being raised, in (time, state) requests."""
    return [start + width / 1000 for width, _, start in modem_pulses(events) if width]


def split_cases(machine: Machine):
    """Each case's share of the console, the far ends' bytes and the register writes, cut at
    the case's begin and end lines (host time), and the guest's scratch-register marks."""
    writes = trace_writes(machine.trace)
    ftdi = trace_ftdi_lines(machine.trace)
    spans = {}
    current = None
    for t, line in machine.console:
        if line.startswith("@@BEGIN "):
            current = line.split()[1]
            spans[current] = [t, None, []]
        elif line.startswith("@@END ") and current:
            spans[current][1] = t
            current = None
        elif current:
            spans[current][2].append(line)
    seen = {}
    order = sorted(spans.items(), key=lambda kv: kv[1][0])
    for i, (name, (begin, end, lines)) in enumerate(order):
        end = end or time.time()
        # Bytes may reach the host a little after the guest has printed the end line.
        upto = order[i + 1][1][0] if i + 1 < len(order) else float("inf")

        def take(chunks):
            return b"".join(d for t, d in chunks if begin <= t < upto)

        results = {}
        for line in lines:
            m = re.match(r"RESULT (\S+) (.*)$", line)
            if m:
                results[m.group(1)] = m.group(2)

        def section(tag):
            out, inside = [], False
            for line in lines:
                if line == f"@@{tag}":
                    inside = True
                elif line.startswith("@@") and inside:
                    break
                elif inside:
                    out.append(line)
            return "\n".join(out)

        # The UART trace has no timestamps of the guest's console lines; marks bound a
        # case's register writes instead, and the begin/end host times bound the marks.
        mine = [(t, r, v) for t, r, v in writes if begin - 1 <= t <= end + 1]
        seen[name] = Seen(
            lines=lines, results=results,
            stty_before=section("STTY-BEFORE"), stty_after=section("STTY-AFTER"),
            s1=take(machine.s1), usb=take(machine.usb),
            mcr=[(t, v) for t, r, v in mine if r == 4],
            lcr=[(t, v) for t, r, v in mine if r == 3],
            writes=mine,
            marks={v: t for t, r, v in mine if r == 7},
            tapped=tapped(machine, name), timed=tapped(machine, name, timed=True),
            adapters={a: take([(t, d) for t, d, _ in machine.lines[a].chunks])
                      for a in machine.adapters},
            ftdi=ftdi_in(ftdi, begin - 1, end + 1),
            flooded={n: [(t, k) for t, k in line.flooded if begin - 1 <= t <= end + 1]
                     for n, line in machine.lines.items()})
    return seen


def tapped(machine: Machine, case: str, timed=False):
    """What the far ends on the host received under each trial the case named: its bytes, or
    with `timed` each chunk with the host time it came."""
    out = {}
    for name, line in machine.lines.items():
        if name not in ("s1", "usb"):
            continue
        for t, data, tag in line.chunks:
            if tag.startswith(case + "/"):
                trial = out.setdefault(tag.split("/", 1)[1],
                                       {"s1": [], "usb": []} if timed else {"s1": b"", "usb": b""})
                trial[name] += [(t, data)] if timed else data
    return out


# ---------------------------------------------------------------- cases

DTR_RTS = 0x03
# QEMU's FTDI model traces every control request; SET_MODEM_CTRL is vendor request 1, out.
FTDI_SET_MODEM_CTRL = 0x4001
# The kernel's DTR/RTS pulse at an open until the component's clear, on FTDI: each change is
# a USB control transfer, so it gets the same bound as ACM's.
FTDI_PULSE_LIMIT_MS = 250


def between(events, start, stop):
    return [(t, v) for t, v in events if start <= t <= stop]


def uart_sent(writes, start, stop, after, far: bytes):
    """Where the bytes `far` that the host got from the 16550 left the guest: how many were
    handed to a UART's transmitter (writes of its THR, the divisor latch off, in QEMU's trace)
    before the MCR write at time `after` (None: none before it) and how many after it, between
    `start` and `stop`. The trace records the writes in the order the guest made them, so this
    holds however late the host's reader takes the bytes in. The console's UART writes to the
    same register, so each byte is matched to the earliest THR write of its value after the
    last match: never later than it was sent (a byte matched to a console byte of the same
    value may read as early). Bytes left unmatched count as late."""
    lcr, sent = 0, []
    for t, r, v in writes:
        if r == 3:
            lcr = v
        if start <= t <= stop and (r == 0 and not lcr & 0x80 or r == 4 and t == after):
            sent.append((r, v))
    early, i, before = 0, 0, after is not None
    for byte in far:
        while i < len(sent) and sent[i] != (0, byte):
            before = before and sent[i][0] != 4
            i += 1
        if i == len(sent):
            break
        early += before
        i += 1
    return early, len(far) - early


def check_dtr_pulse(s: Seen):
    """At every open DTR and RTS go off together, before the line is configured: in a median
    under 1 ms of being raised, and never stuck (UART_PULSE_LIMIT_MS)."""
    problems, pulses = [], []
    for i in range(5):
        if 0x10 + i not in s.marks or 0x20 + i not in s.marks:
            return problems + [f"open {i}: marks missing from the trace"]
        if s.results.get(f"open{i}") != "1":
            problems.append(f"open {i}: the component did not connect")
            continue
        mcr = between(s.mcr, s.marks[0x10 + i], s.marks[0x20 + i])
        raised = next((k for k, (_, v) in enumerate(mcr) if v & DTR_RTS), None)
        if raised is None:
            problems.append(f"open {i}: DTR/RTS never raised (MCR {[hex(v) for _, v in mcr]})")
            continue
        cleared = next((k for k in range(raised + 1, len(mcr)) if mcr[k][1] & DTR_RTS == 0),
                       None)
        if cleared is None:
            problems.append(f"open {i}: DTR/RTS never cleared (MCR {[hex(v) for _, v in mcr]})")
            continue
        t_up, t_down = mcr[raised][0], mcr[cleared][0]
        pulses.append((t_down - t_up) * 1000)
        steps = [hex(v) for _, v in mcr[raised:cleared + 1]]
        if cleared != raised + 1:
            problems.append(f"open {i}: DTR and RTS went off one at a time (MCR {steps})")
        if between(s.lcr, t_up, t_down):
            problems.append(f"open {i}: the line was configured while DTR/RTS were up "
                            f"({pulses[-1]:.2f} ms)")
    print(f"  DTR/RTS pulses at open (ms): {', '.join(f'{p:.3f}' for p in pulses)}")
    # The median of five: a host preemption of QEMU can stretch any single one.
    if pulses and sorted(pulses)[len(pulses) // 2] > 1.0:
        problems.append(f"median DTR/RTS pulse {sorted(pulses)[len(pulses) // 2]:.3f} ms > 1 ms")
    if pulses and max(pulses) > UART_PULSE_LIMIT_MS:
        problems.append(f"a DTR/RTS pulse of {max(pulses):.3f} ms > {UART_PULSE_LIMIT_MS} ms")
    return problems


# The guest's table of lines (vmguest.cpp, LineSettings), each as the 16550 must be left by the
# open: the line control register without its divisor-latch and break bits (8 data bits are
# 0x03, two stop bits 0x04, parity on 0x08, even 0x10, stick 0x20; the driver sets the even
# bit whenever odd is off, parity used or not), and the divisor of its 115,200-baud clock.
LINE_TABLE = [("19200 8O2", 0x0f, 6), ("9600 8M1", 0x2b, 12), ("57600 8E1", 0x1b, 2),
              ("2400 8N2", 0x17, 48)]


def check_line_settings(s: Seen):
    """Each setting of the component reaches the UART: data bits, parity, stop bits, speed."""
    return uart_line_problems(s, LINE_TABLE, 0x40, "line")


# The character sizes and the fastest rate the 16550 takes: LCR (word length 5 to 8 in bits
# 0-1, two stop bits bit 2, parity bit 3, even bit 4, which the 8250 driver sets without
# parity too, as in 8N2 above) and divisor of its 115200 base.
SIZE_TABLE = [("115200 7E1", 0x1a, 1), ("115200 7O2", 0x0e, 1), ("2400 5N1", 0x10, 48),
              ("2400 6E1", 0x19, 48)]


def check_uart_sizes(s: Seen):
    """The sizes 5 to 7 and 115200 reach the UART; 230400, beyond its clock, fails the open
    with the rate the driver gave instead."""
    problems = uart_line_problems(s, SIZE_TABLE, 0x60, "size")
    refused = s.results.get("refused230400", "")
    print(f"  230400: {refused}")
    if not re.match(r"0 COM1: /dev/ttyS1: 230400 baud is not supported by this device "
                    r"\(it gave \d+\)$", refused):
        problems.append(f"230400 on the 16550: want a refused open with its cause, got {refused!r}")
    return problems


def check_rates(driver: str, device: str):
    """921600 and a rate of its own, 250000, are either taken (the line read back at them,
    shown in the port in use) or refused with the rate the driver gave; never opened at another."""
    def check(s: Seen):
        problems = []
        for rate in ("921600", "250000"):
            got = s.results.get(f"rate{rate}", "")
            print(f"  {driver} {rate}: {'taken' if got.startswith('1 ') else 'refused'}: {got}")
            taken = f"1 COM\\d+ · {device} · {rate} 8N1$"
            refused = (f"0 COM\\d+: {device}: {rate} baud is not supported by this device "
                       f"\\(it gave \\d+\\)$")
            if not (re.match(taken, got) or re.match(refused, got)):
                problems.append(f"{rate} on {driver}: neither taken nor refused with its cause: "
                                f"{got!r}")
        return problems
    return check


def uart_line_problems(s: Seen, table, first_mark: int, key: str):
    """Each row of `table` (name, LCR, divisor), opened between marks first_mark+i and
    first_mark+0x10+i, in the UART's registers."""
    problems = []
    for i, (name, want_lcr, want_divisor) in enumerate(table):
        if not s.results.get(f"{key}{i}", "").startswith("1"):
            problems.append(f"{name}: the component did not connect: {s.results.get(f'{key}{i}')}")
            continue
        if first_mark + i not in s.marks or first_mark + 0x10 + i not in s.marks:
            problems.append(f"{name}: marks missing from the trace")
            continue
        start, stop = s.marks[first_mark + i], s.marks[first_mark + 0x10 + i]
        lcr, dll, dlm = None, None, 0
        for t, register, value in s.writes:
            if not start <= t <= stop:
                continue
            if register == 3:
                lcr = value
            elif lcr is not None and lcr & 0x80 and register == 0:
                dll = value
            elif lcr is not None and lcr & 0x80 and register == 1:
                dlm = value
        if lcr is None or dll is None:
            problems.append(f"{name}: the open wrote no line (LCR {lcr}, DLL {dll})")
            continue
        got_lcr, divisor = lcr & 0x3f, dlm << 8 | dll
        print(f"  {name}: LCR 0x{got_lcr:02x}, divisor {divisor}")
        if (got_lcr, divisor) != (want_lcr, want_divisor):
            problems.append(f"{name}: LCR 0x{got_lcr:02x} divisor {divisor}, "
                            f"want 0x{want_lcr:02x} and {want_divisor}")
    return problems


def check_second_opener(s: Seen):
    """A second opener (root) of a held port fails and never touches its modem lines."""
    problems = []
    if s.results.get("hold_connected") != "1":
        problems.append("the first program could not connect")
    if s.results.get("connected") != "0":
        problems.append("the second opener connected to a held port")
    if "Can't open port|COM1" not in s.results.get("boxes", ""):
        problems.append(f"second opener's boxes: {s.results.get('boxes')}")
    if 0x30 not in s.marks or 0x31 not in s.marks:
        return problems + ["marks missing from the trace"]
    touched = between(s.mcr, s.marks[0x30], s.marks[0x31])
    print(f"  MCR writes during the second open: {[hex(v) for _, v in touched]}")
    if touched:
        problems.append(f"the held port's modem lines changed: MCR {[hex(v) for _, v in touched]}")
    return problems


def check_stty_restored(s: Seen):
    """After a close the line has the settings it had before the open."""
    print("  stty before: " + " | ".join(s.stty_before.splitlines()[:1]))
    if not s.stty_before or s.stty_before != s.stty_after:
        before, after = set(s.stty_before.split()), set(s.stty_after.split())
        return [f"stty -a changed: before only {sorted(before - after)}, "
                f"after only {sorted(after - before)}"]
    return []


def drain_problems(s: Seen, got: bytes):
    """Every byte sendbyte accepted reaches the far end (`got`), even with a close right after
    it; each close stays under a second."""
    problems = []
    accepted = bytes.fromhex(s.results.get("accepted", "").replace("-", ""))
    print(f"  accepted {accepted!r}, reached the far end {got!r}, "
          f"slowest close {s.results.get('slowest_close_ms')} ms")
    if len(accepted) != 10:
        problems.append(f"sendbyte accepted only {accepted!r}")
    if got != accepted:
        problems.append(f"accepted {accepted!r} but the far end got {got!r}")
    if int(s.results.get("slowest_close_ms", "99999")) >= 1000:
        problems.append(f"a close took {s.results.get('slowest_close_ms')} ms")
    return problems


def check_drain(s: Seen):
    return drain_problems(s, s.s1)


def check_drain_usb(s: Seen):
    return drain_problems(s, s.usb)


# Data that looks like the kernel's marks when 0xFF is not doubled: FF FF (a data 0xFF) and
# FF 00 x (a bad character x).
EXTPROC_DATA = "41ffff42ff0043"


def check_extproc(s: Seen):
    """With EXTPROC left on by another program, a 0xFF data byte still arrives as one byte."""
    problems = []
    print(f"  sent {EXTPROC_DATA}, received {s.results.get('received')}")
    if s.results.get("received") != EXTPROC_DATA:
        problems.append(f"sent {EXTPROC_DATA}, readcmd delivered {s.results.get('received')}")
    return problems


def check_trace(s: Seen):
    """The trace keeps the cause of every failed call."""
    problems = []
    text = s.text()
    setstate = [l for l in s.lines if "SetState" in l]
    for l in setstate:
        print("  " + l)
    if not setstate:
        problems.append("no SetState line in the trace")
    if "Unknown error" in text:
        problems.append("the trace says 'Unknown error': "
                        + next(l for l in s.lines if "Unknown error" in l))
    if s.results.get("connected1") != "1" or s.results.get("connected3") != "1":
        problems.append(f"connects: COM1 {s.results.get('connected1')}, "
                        f"COM3 {s.results.get('connected3')}")
    return problems


def check_two_components(s: Seen):
    """A second component of the process cannot connect while the first is."""
    problems = []
    r = s.results
    print(f"  boxes {r.get('boxes')}; 16550 got {s.s1!r}, adapter got {s.usb!r}; "
          f"first close {r.get('first_close_ms')} ms")
    if r.get("first_connected") != "1":
        problems.append("the first component did not connect")
    if r.get("second_connected") != "0":
        problems.append("the second component connected too")
    if r.get("boxes") != "Connected|COM1;Can't open port|COM2":
        problems.append(f"boxes: {r.get('boxes')}")
    if "COM2: another port of this program is open" not in s.text():
        problems.append("no 'COM2: another port of this program is open' on standard error")
    if s.s1 != b"\x55" or s.usb:
        problems.append(f"0x55 through the first: 16550 got {s.s1!r}, adapter got {s.usb!r}")
    if int(r.get("first_close_ms", "99999")) >= 1000:
        problems.append(f"closing the first took {r.get('first_close_ms')} ms")
    return problems


def check_unplug(s: Seen):
    """Adapter pulled out while connected: idle, a quick close, and after the replug a new
    open of the same name works and echoes."""
    r = s.results
    print("  " + ", ".join(f"{k} {v}" for k, v in r.items()))
    want = {"connected": "1", "echo_before": "61", "gone": "1", "back": "1",
            "reconnected": "1", "echo_after": "62"}
    problems = [f"{k} is {r.get(k)}, not {v}" for k, v in want.items() if r.get(k) != v]
    for when in ("unplugged", "replugged"):
        if int(r.get(f"idle_{when}_permille", "1000")) >= 50:
            problems.append(f"{when}, the process used {r.get(f'idle_{when}_permille')}‰ "
                            "of a core")
    if int(r.get("close_ms", "99999")) >= 1000:
        problems.append(f"the close took {r.get('close_ms')} ms")
    return problems


def check_reconnect(port, ftdi=False):
    """Device pulled out while connected and plugged in again: the removal seen, nothing sent
    meanwhile, an idle wait, and the same device opened again by itself without a box; on an
    FTDI adapter DTR and RTS off throughout but for the kernel's pulse at each open."""
    def check(s: Seen):
        return reconnect_problems(s, port) + (ftdi_pulse_problems(s) if ftdi else [])
    return check


def reconnect_problems(s: Seen, port):
    r = s.results
    print("  " + ", ".join(f"{k} {v}" for k, v in r.items()))
    want = {"connected": "1", "sent_before": "1", "from_device_before": "61", "removed": "1",
            "gone": "1", "sent_while_gone": "0", "returned": "1", "still_connected": "1",
            "sent_after": "1", "from_device_after": "62",
            "boxes": f"Connected|COM{port};DisConnected|COM{port}"}
    problems = [f"{k} is {r.get(k)}, not {v}" for k, v in want.items() if r.get(k) != v]
    if int(r.get("idle_waiting_permille", "1000")) >= 50:
        problems.append(f"waiting, the process used {r.get('idle_waiting_permille')}‰ of a core")
    if "reconnect_us" not in r:
        problems.append("no reconnect time")
    else:
        print(f"  reconnect: {int(r['reconnect_us']) / 1000:.1f} ms from the node's creation")
    return problems


# ---------------------------------------------------------------- the property trials


def trial_fields(s: Seen):
    """label -> the fields of its TRIAL line, in the order the guest ran them."""
    out = {}
    for line in s.lines:
        m = re.match(r"TRIAL (\S+) (.*)$", line)
        if m:
            out[m.group(1)] = {k: v.strip("'") for k, v in
                               re.findall(r"(\w+)=('[^']*'|\S+)", m.group(2))}
    return out


def unhex(text: str):
    return b"" if text in ("", "-") else bytes.fromhex(text)


def guest_far_ends(s: Seen):
    """What the far end in the guest (the USB gadget) got, trial by trial."""
    out = {}
    for line in s.lines:
        m = re.match(r"FAR (\S+) (\S+)$", line)
        if m:
            out[m.group(1)] = unhex(m.group(2))
    return out


def mismatch(want: bytes, got: bytes):
    """Where `got` first leaves `want`, in a few words and bytes."""
    at = next((i for i in range(min(len(want), len(got))) if want[i] != got[i]),
              min(len(want), len(got)))
    return (f"accepted {len(want)} bytes, the far end got {len(got)}; first difference at "
            f"{at}: accepted ...{want[max(0, at - 4):at + 8].hex()}, "
            f"got ...{got[max(0, at - 4):at + 8].hex()}")


def modem_pulses(events):
    """The pulses of DTR/RTS in (time s, value) writes: (width ms, values from the raise to the
    clear, time raised); a pulse never cleared has width None."""
    pulses, start, steps = [], None, []
    for t, v in events:
        if v & DTR_RTS and start is None:
            start, steps = t, [v]
        elif start is not None:
            steps.append(v)
            if not v & DTR_RTS:
                pulses.append(((t - start) * 1000, steps, start))
                start = None
    if start is not None:
        pulses.append((None, steps, start))
    return pulses


def judge_pulses(pulses, bad, widths, state, until=None):
    """At most one pulse a connect (the kernel's: inside open(), or at the speed change away
    from B0), with DTR and RTS cleared together and before the connect returned."""
    if len(pulses) > 1:
        bad(f"DTR/RTS raised {len(pulses)} times ({state}): "
            f"{[[hex(v) for v in p[1]] for p in pulses]}")
    for width, steps, start in pulses:
        if width is None or (until is not None and start + width / 1000 > until):
            bad(f"DTR/RTS raised and still up when the connect returned ({state}): "
                f"{[hex(v) for v in steps]}")
        elif any(v & DTR_RTS != steps[0] & DTR_RTS for v in steps[:-1]):
            bad(f"DTR and RTS went off one at a time ({state}): {[hex(v) for v in steps]}")
        else:
            widths.append((width, state))


def judge_trial(s: Seen, line: str, label: str, f: dict, far: bytes, bad, widths):
    kind = f["kind"]
    accepted = unhex(f.get("accepted", "-"))
    if f.get("connected") != "1":
        bad("the component did not connect")
    close = int(f.get("close_ms", "99999"))
    if close >= CLOSE_LIMIT_MS:
        bad(f"Setconnect(false) held the main thread {close} ms")
    if kind in ("stream", "idle"):
        if f.get("failed") == "1":
            if not accepted.startswith(far):
                bad(f"a write was reported failed ({f.get('tx6')}) but what arrived is no "
                    f"prefix: {mismatch(accepted, far)}")
        elif far != accepted:
            bad(mismatch(accepted, far))
    elif kind in ("stall", "unplug"):
        if kind == "stall" and close >= STALLED_CLOSE_LIMIT_MS:
            bad(f"the close on the stalled line took {close} ms: it waited out a write")
        if not accepted.startswith(far):
            bad(f"what arrived is no prefix of what was accepted: {mismatch(accepted, far)}")
        # The far end still reads nothing when the connect follows the close: the driver's
        # wait for its transfers in flight must not keep the device.
        if kind == "stall" and (f.get("reopened") != "1" or f.get("reopen_refused") != "0"
                                or int(f.get("reclose_ms", "99999")) >= CLOSE_LIMIT_MS):
            bad(f"a connect right after the close was refused {f.get('reopen_refused')} times "
                f"(connected after {f.get('reopen_ms')} ms: {f.get('reopened')}), or its close "
                f"took {f.get('reclose_ms')} ms")
        if kind == "unplug" and (f.get("gone") != "1" or f.get("back") != "1"):
            bad(f"the device did not go away and come back (gone {f.get('gone')}, "
                f"back {f.get('back')})")
    elif kind == "resume":
        # The far end read again well before the close: every accepted byte, in order.
        if far != accepted:
            bad(f"the far end read again {f.get('resume_ms')} ms on, yet "
                f"{'only a prefix arrived' if accepted.startswith(far) else 'bytes were lost'}"
                f" ({len(far)} of {len(accepted)}; write outcomes {f.get('tx6')}): "
                f"{mismatch(accepted, far)}")
    elif kind == "receive":
        sent, got = unhex(f.get("sent")), unhex(f.get("got"))
        if got != sent:
            bad(f"received bytes differ from those sent: sent {sent.hex()}, got {got.hex()}")
        if f.get("break_events") != f.get("breaks_sent"):
            bad(f"{f.get('breaks_sent')} breaks sent, {f.get('break_events')} reported")
    elif kind == "connect":
        if line == "s1":
            mark = int(f["mark"])
            if not all(m in s.marks for m in (mark, mark + 1, mark + 2)):
                bad("marks missing from the trace")
                return
            events = between(s.mcr, s.marks[mark], s.marks[mark + 2])
            pulses = modem_pulses(events)
            judge_pulses(pulses, bad, widths, f["state"], s.marks[mark + 1])
            # The kernel echoes what arrives from the moment open() has the port, before the
            # component can change anything: a guest that stalls there (a busy host) sends
            # that echo out. What counts is what the guest's driver hands the UART after the
            # component's first change of the line, the end of the first DTR/RTS pulse (its
            # TIOCMBIC), read from QEMU's trace of the UART's registers: when the host's
            # reader takes the bytes in says nothing of when the guest sent them.
            acted = next((t for t, v in events if t >= pulses[0][2] and not v & DTR_RTS),
                         None) if pulses and pulses[0][0] else None
            early, late = uart_sent(s.writes, s.marks[mark], s.marks[mark + 2], acted, far)
            f["echo_in_open"] = early
            if late:
                bad(f"{late} bytes went back to the device after the component changed the "
                    f"line ({f['state']}; {early} before, inside open()): {far[-24:].hex()}")
        elif line == "usb":
            # The driver takes the device's bytes from inside open() while the opener sleeps
            # on its DTR/RTS request, and the kernel echoes them before the component can act
            # (a guest slowed by a busy host stretches that). usbmon cannot follow this
            # adapter's polling, so what counts is read from the far end's side: no more
            # bytes may come back than the far end had sent before the component's first
            # change of the line (the end of the first DTR/RTS pulse in QEMU's trace of the
            # adapter's requests), each sent counted from before its send.
            mark = int(f["mark"])
            if not all(m in s.marks for m in (mark, mark + 1, mark + 2)):
                bad("marks missing from the trace")
                return
            start, stop = s.marks[mark], s.marks[mark + 2]
            clears = [c for events in s.ftdi.values() for c in ftdi_clears(events)
                      if start <= c <= stop]
            acted = min(clears) if clears else s.marks[mark + 1]
            before = sum(n for t, n in s.flooded.get("usb", []) if start - 0.5 <= t <= acted)
            f["echo_in_open"] = len(far)
            if len(far) > before:
                bad(f"{len(far)} bytes went back to the device ({f['state']}), more than the "
                    f"{before} it had sent before the component changed the line: "
                    f"{far[-24:].hex()}")
        elif line == "acm":
            if f.get("usbmon") != "1":
                bad("usbmon is not available: DTR/RTS cannot be seen")
                return
            if f.get("usbmon_lost") != "0":
                # usbmon dropped events of this connect: its requests cannot be judged.
                f["unjudged"] = "1"
                return
            requests = [(int(t) / 1e6, int(v, 16)) for t, v in
                        (l.split()[2:4] for l in s.lines if l.startswith(f"CTRL {label} "))]
            pulses = modem_pulses(requests)
            judge_pulses(pulses, bad, widths, f["state"])
            # The driver takes the device's bytes from inside open() (the opener sleeps there
            # on its DTR/RTS request), so the kernel echoes before the component can act. What
            # counts is what goes out after the component's first change of the line: the end
            # of the first pulse (its TIOCMBIC, or the speed change from B0).
            outs = [(int(t) / 1e6, int(n)) for t, n in
                    (l.split()[2:4] for l in s.lines if l.startswith(f"OUT {label} "))]
            acted = pulses[0][2] + pulses[0][0] / 1000 if pulses and pulses[0][0] else None
            early = sum(n for t, n in outs if acted is not None and t <= acted)
            late = sum(n for t, n in outs if acted is None or t > acted)
            f["echo_in_open"] = early
            if late:
                bad(f"{late} bytes went back to the device after the component changed the "
                    f"line ({f['state']}; {early} before, inside open()): {far[:24].hex()}")


def check_props(line: str):
    """The promises over the trials of one driver: `line` is the far end ("s1", "usb", or
    "acm" for the gadget in the guest)."""

    def check(s: Seen):
        problems = []
        trials = trial_fields(s)
        guest_far = guest_far_ends(s)
        seed = next((l.split()[2] for l in s.lines if l.startswith("SEED ")), "?")
        print(f"  seed {seed} (replay: --seed {seed})")
        if s.results.get("props_done") != "1":
            problems.append("the guest did not finish its trials: "
                            + s.results.get("props_error", "see its lines"))
        if not trials:
            return problems + ["no trial ran"]
        widths = []
        for label, f in trials.items():
            far = guest_far.get(label, b"") if line == "acm" else \
                s.tapped.get(label, {}).get(line, b"")
            judge_trial(s, line, label, f, far, lambda m, l=label, k=f["kind"]:
                        problems.append(f"{l} ({k}): {m}"), widths)
        kinds = {}
        for f in trials.values():
            kinds.setdefault(f["kind"], []).append(int(f.get("close_ms", "99999")))
        for kind, closes in kinds.items():
            print(f"  {kind}: {len(closes)} trials, close ms median "
                  f"{sorted(closes)[len(closes) // 2]}, max {max(closes)}")
        early = [(int(f["echo_in_open"]), f["state"]) for f in trials.values()
                 if int(f.get("echo_in_open", 0))]
        unjudged = sum(1 for f in trials.values() if f.get("unjudged"))
        if unjudged:
            print(f"  {unjudged} connects not judged on DTR/RTS and echo: usbmon dropped events")
            if unjudged * 2 > len(kinds.get("connect", [])):
                problems.append(f"usbmon dropped events in {unjudged} connects: too few judged")
        if early:
            print(f"  the kernel echoed inside open() in {len(early)} of "
                  f"{len(kinds.get('connect', []))} connects: "
                  + "; ".join(f"{n} bytes ({st})" for n, st in early))
        resumes = [f for f in trials.values() if f["kind"] == "resume"]
        if resumes:
            timed_out = sum(1 for f in resumes if "2" in f.get("tx6", "-").split(","))
            print(f"  resume: a write timed out in {timed_out} of {len(resumes)} trials")
            if not timed_out:
                problems.append("no write timed out before the far end read again: the "
                                "resume trials showed nothing")
        if widths:
            ws = sorted(w for w, _ in widths)
            p95 = ws[min(len(ws) - 1, (len(ws) * 95 + 99) // 100 - 1)]
            print(f"  DTR/RTS pulses: {len(ws)} in {kinds.get('connect') and len(kinds['connect'])}"
                  f" connects, ms median {ws[len(ws) // 2]:.3f}, p95 {p95:.3f}, max {ws[-1]:.3f};"
                  " by state: " + "; ".join(f"{st}: {w:.3f}" for w, st in widths))
            # On the 16550 the pulse is a few register writes. On the ACM line each edge is a
            # USB control transfer, which dummy_hcd serves once a 1 ms frame: the pulse is the
            # transfers' time, measured, with a limit against a stuck request only.
            if line != "acm" and ws[len(ws) // 2] > 1.0:
                problems.append(f"median DTR/RTS pulse {ws[len(ws) // 2]:.3f} ms > 1 ms")
            if line == "s1" and ws[-1] > UART_PULSE_LIMIT_MS:
                problems.append(f"a DTR/RTS pulse of {ws[-1]:.3f} ms > {UART_PULSE_LIMIT_MS} ms")
            if line == "acm" and ws[-1] > ACM_PULSE_LIMIT_MS:
                problems.append(f"a DTR/RTS pulse of {ws[-1]:.3f} ms > {ACM_PULSE_LIMIT_MS} ms")
            if line == "usb" and ws[-1] > FTDI_PULSE_LIMIT_MS:
                problems.append(f"a DTR/RTS pulse of {ws[-1]:.3f} ms > {FTDI_PULSE_LIMIT_MS} ms")
        return problems

    return check


# Sent by the guest in one block: 0xFF alone, before telnet command bytes and doubled.
def ftdi_pulse_problems(s: Seen):
    """DTR and RTS of every FTDI adapter stay off throughout but for the kernel's pulse at an
    open (or at the speed change from B0): both raised and cleared in one request, within
    FTDI_PULSE_LIMIT_MS, read from QEMU's trace of the adapters' requests."""
    problems, widths = [], []
    for dev, events in sorted(s.ftdi.items()):
        for width, steps, _ in modem_pulses(events):
            shown = [hex(v) for v in steps]
            if width is None:
                problems.append(f"adapter {dev}: DTR/RTS raised and never cleared ({shown})")
            elif steps[0] & DTR_RTS != DTR_RTS or len(steps) != 2:
                problems.append(f"adapter {dev}: DTR and RTS changed one at a time ({shown})")
            elif width > FTDI_PULSE_LIMIT_MS:
                problems.append(f"adapter {dev}: a DTR/RTS pulse of {width:.1f} ms > "
                                f"{FTDI_PULSE_LIMIT_MS} ms")
            else:
                widths.append(width)
    if not s.ftdi:
        problems.append("no modem-line request of an FTDI adapter in QEMU's trace")
    widths.sort()
    if widths:
        print(f"  DTR/RTS on the FTDI adapters: {len(widths)} pulses, ms median "
              f"{widths[len(widths) // 2]:.2f}, max {widths[-1]:.2f}; off otherwise")
    return problems


def check_binding(s: Seen):
    """Judged by content and order only: each trial connected exactly when adapter A was in
    and then to A (its serial number read in the guest's sysfs), was refused with the cause
    otherwise; A's far end got the trials' blocks, all of them, in order; B's and the first
    adapter's got nothing at all."""
    problems = []
    trials = trial_fields(s)
    again = {n: f for n, f in trials.items() if n.startswith("r")}
    trials = {n: f for n, f in trials.items() if not n.startswith("r")}
    ran = int(s.results.get("trials", "0"))
    print(f"  {ran} binding trials run (of {BIND_TRIALS}; {BIND_BUDGET_MS // 1000} s budget)")
    if "binding_error" in s.results:
        problems.append(s.results["binding_error"])
    if ran < BIND_LEAST_TRIALS or len(trials) != ran:
        problems.append(f"{ran} trials ran ({len(trials)} reported), fewer than "
                        f"{BIND_LEAST_TRIALS}")
    want = b""
    for n, f in trials.items():
        present = "A" in f.get("plugged", "")
        if f.get("opened") != ("1" if present else "0"):
            problems.append(f"trial {n} ({f.get('plugged')} plugged, COM{f.get('com')}): "
                            f"opened={f.get('opened')} {f.get('cause', '')}")
        elif present:
            if f.get("serial") != "KELMORAA":
                problems.append(f"trial {n}: opened the adapter of serial {f.get('serial')}")
            if f.get("sent", "-") == "-":
                problems.append(f"trial {n}: the block was not taken")
            want += unhex(f.get("sent", "-"))
        elif f.get("cause") != f"COM{f.get('com')}: bound to serial KELMORAA, not plugged in":
            problems.append(f"trial {n}: refused with {f.get('cause')!r}")
    nodes = sorted({f["path"] for f in trials.values() if "path" in f})
    refused = sum(1 for f in trials.values() if f.get("opened") == "0")
    print(f"  adapter A opened as {', '.join(nodes) or 'nothing'}; {refused} trials with it out")
    problems += bound_reconnect_problems(s, again)
    want += unhex(s.results.get("reconnect_first", "-"))
    want += b"".join(unhex(f.get("sent", "-")) for f in again.values() if "A" in f["plugged"])
    got = s.adapters.get("ua", b"")
    if got != want:
        problems.append(f"adapter A's far end got {got[:80]!r}, not the trials' blocks "
                        f"{want[:80]!r} ({mismatch(want, got)})")
    for other, data in (("B", s.adapters.get("ub", b"")), ("the first adapter", s.usb)):
        if data:
            problems.append(f"{other}'s far end got {data[:80]!r}")
    return problems + ftdi_pulse_problems(s)


def return_time_problems(times):
    """Prints how long after the node appeared the device was opened again, in ms; the median
    must be within RETURN_MEDIAN_MS and every one within the hang bound."""
    if not times:
        return []
    times = sorted(times)
    median = times[len(times) // 2]
    print(f"  opened again {median} ms (median), {times[-1]} ms (most) after the node "
          f"appeared, over {len(times)} returns")
    if median > RETURN_MEDIAN_MS or times[-1] > RETURN_HANG_MS:
        return [f"opened again {median} ms (median), {times[-1]} ms (most) after the node "
                f"appeared"]
    return []


def bound_reconnect_problems(s: Seen, again: dict):
    """The one connection through the swaps: removed when A went, back (A's serial number)
    whenever A is in, waiting and refusing to send while only B is."""
    problems = []
    count = int(s.results.get("reconnect_trials", "0"))
    if s.results.get("reconnect_opened") != "1" or s.results.get("reconnect_first", "-") == "-" \
            or s.results.get("reconnect_first_written") != "1":
        problems.append("the connection through the swaps did not open or send")
    if count < BIND_LEAST_TRIALS // 2 or len(again) != count:
        problems.append(f"{count} reconnect trials ran ({len(again)} reported)")
    times = []
    a_was_in = True
    for n, f in again.items():
        a_in = "A" in f["plugged"]
        if a_was_in and f.get("removed") != "1":
            problems.append(f"trial {n}: A pulled out, no deviceRemoved")
        if a_in:
            if f.get("returned") != "1":
                problems.append(f"trial {n} ({f['plugged']}): A back, never opened again")
            else:
                times.append(int(f["ms"]))
                # Which adapter it came back on, the far ends tell.
                if f.get("sent", "-") == "-" or f.get("written") != "1":
                    problems.append(f"trial {n}: back, but sent {f.get('sent')} written "
                                    f"{f.get('written')}")
        elif f.get("returned") != "0" or f.get("sent") != "-":
            problems.append(f"trial {n}: B alone, yet returned={f.get('returned')} "
                            f"sent={f.get('sent')}")
        a_was_in = a_in
    print(f"  {count} reconnect trials")
    return problems + return_time_problems(times)


ACM_RETURNS = 6


def check_acm_return(s: Seen):
    """The CDC-ACM line bound by its path through gadget unplugs: each trial's block reached
    the gadget whole, the removal was reported, the line was opened again by itself, and the
    block after the last return arrived too."""
    problems = []
    trials = trial_fields(s)
    far = guest_far_ends(s)
    if s.results.get("acm_opened") != "1":
        problems.append("the ACM line did not open")
    if len(trials) != ACM_RETURNS:
        problems.append(f"{len(trials)} of {ACM_RETURNS} unplugs ran")
    times = []
    for n, f in trials.items():
        want = f"Q{n[3:]};".encode()
        if f.get("sent") != want.hex() or far.get(n) != want:
            problems.append(f"{n}: sent {f.get('sent')}, the gadget got {far.get(n)!r}")
        if f.get("removed") != "1" or f.get("returned") != "1":
            problems.append(f"{n}: removed={f.get('removed')} returned={f.get('returned')}")
        else:
            times.append(int(f["ms"]))
    if far.get("acmlast") != b"Z;":
        problems.append(f"after the last return the gadget got {far.get('acmlast')!r}")
    return problems + return_time_problems(times)


FF_DATA = "ff41fffe01ff00fff3ffff"


def check_ff_raw(s: Seen):
    """The guest's 0xFF bytes reach the host's telnet socket raw, once each."""
    print(f"  accepted {s.results.get('accepted')}, the far end got {s.s1.hex()}")
    if s.results.get("accepted") != FF_DATA or s.s1 != bytes.fromhex(FF_DATA):
        return [f"sent {FF_DATA}, the far end got {s.s1.hex() or '-'}"]
    return []


def props(driver, port, device, seed_counts):
    """The guest's property run on one driver; `seed_counts`: receives, streams, idles,
    connects, stalls, unplugs and resumes (0 where left out)."""
    counts = " ".join(str(n) for n in (tuple(seed_counts) + (0,) * 7)[:7])
    return f"GUEST props {driver} {port} {device} @SEED@ {counts} 2>&1"


def check_port_list(device, expected):
    """The library's port list names the device as the system knows it (`expected`: location
    -> name|description|manufacturer|serial|vid:pid), and while a process holds the device
    open the dialog's device line names it: ModemManager by what it is doing, any other
    program by its name and process id."""
    def check(s: Seen):
        problems = []
        listed = {}
        for key, value in s.results.items():
            if key.startswith("port"):
                name, location, rest = value.split("|", 2)
                listed[location] = name + "|" + rest
                print(f"  {name}: {location}: {rest}")
        for location, want in expected.items():
            if listed.get(location) != want:
                problems.append(f"{location} listed as {listed.get(location)!r}, not {want!r}")
        for program, want in (("ModemManager", "ModemManager is probing this device, try again "
                                               "in a few seconds"),
                              ("picocom", "held by picocom (pid {pid})")):
            pid = s.results.get(f"holder_{program}", "-1")
            line = s.results.get(f"line_{program}")
            print(f"  held by a process named {program} (pid {pid}): {line!r}")
            if pid == "-1":
                problems.append(f"no process named {program} could hold {device}")
            elif line != want.format(pid=pid):
                problems.append(f"held by {program}: the device line read {line!r}, not "
                                f"{want.format(pid=pid)!r}")
        return problems
    return check


@dataclass
class Case:
    name: str
    group: str  # cases of a group share one boot
    what: str  # what the case shows
    body: str  # shell run in the guest
    check: Callable[[Seen], list]
    setup: str = ""  # shell run before the "stty before"
    device: str = DEVICE_S1  # the device whose stty is compared
    env: str = ""
    limit_s: int = 120  # the guest program's time limit

    def script(self, seed: int):
        guest = f"env {GUEST_ENV} {self.env} timeout {self.limit_s} {GUEST}"
        body = self.body.replace("GUEST", guest).replace("@SEED@", str(seed))
        # Each case puts back every line's settings as it found them, so nothing it changed
        # (hupcl, a speed of 0, crtscts) reaches the next case.
        save = "".join(f"[ -e {d} ] && stty -F {d} -g > /tmp/stty{i}\n"
                       for i, d in enumerate(ALL_DEVICES))
        restore = "".join(f"[ -e {d} ] && [ -s /tmp/stty{i} ] && stty -F {d} $(cat /tmp/stty{i})"
                          f"; rm -f /tmp/stty{i}\n" for i, d in enumerate(ALL_DEVICES))
        # Every case starts from the same settings, as another program would leave them;
        # without echo, since the adapter's far end echoes and the two would ping-pong while
        # nobody holds the port.
        return (f'echo "@@BEGIN {self.name}"\n'
                f"{save}"
                f"stty -F {self.device} 9600 cs8 -parenb -cstopb clocal -crtscts "
                f"-parmrk -extproc -echo icanon min 1 time 0\n"
                f"{self.setup}\n"
                f'echo "@@STTY-BEFORE"; stty -F {self.device} -a 2>&1\n'
                f'echo "@@RUN"\n'
                f"{body}\n"
                f'echo "@@STTY-AFTER"; stty -F {self.device} -a 2>&1\n'
                f"{restore}"
                f'echo "@@END {self.name}"\n')


SECOND_OPENER = """rm -f /tmp/ready /tmp/release
GUEST hold /tmp/ready /tmp/release > /tmp/hold.log 2>&1 &
for i in $(seq 600); do [ -e /tmp/ready ] && break; sleep 0.1; done
GUEST openonce 2>&1
touch /tmp/release; wait; cat /tmp/hold.log"""

CASES = [
    Case("dtr_rts_pulse_at_open", "uart", "DTR/RTS off together at open, median under 1 ms",
         "GUEST openclose 5 2>&1", check_dtr_pulse),
    Case("second_opener_leaves_lines", "uart", "a held port's lines never change",
         SECOND_OPENER, check_second_opener),
    Case("line_settings_reach_the_uart", "uart", "8O2, 8M1, 8E1, 8N2 in the UART's registers",
         "GUEST lines 2>&1", check_line_settings),
    Case("sizes_and_rates_on_the_uart", "uart", "115200 7E1, 7O2, 2400 5N1, 6E1; 230400 refused",
         "GUEST uartlines 2>&1", check_uart_sizes),
    Case("rates_on_the_uart", "uart", "921600 and 250000 taken or refused with the cause",
         "GUEST rates 1 2>&1", check_rates("16550", DEVICE_S1)),
    Case("termios_restored_at_close", "uart", "stty -a after a close equals before",
         "GUEST openclose 1 2>&1", check_stty_restored),
    Case("byte_written_before_close", "uart", "sendbyte then close: the byte is sent",
         "GUEST sendclose 1 10 2>&1", check_drain),
    Case("extproc_cleared", "uart", "0xFF data arrives once with EXTPROC left on",
         f"GUEST receive {EXTPROC_DATA} 2>&1", check_extproc, setup=f"stty -F {DEVICE_S1} extproc"),
    Case("trace_keeps_errno", "uart", "no 'Unknown error' in the trace",
         "GUEST trace 2>&1", check_trace, env="KELMORA_TRACE=1"),
    Case("one_connected_component", "uart", "a second component of the process fails",
         "GUEST two 2>&1", check_two_components),
    Case("uart_break_from_host", "uart", "telnet BREAK: a line event between exact data",
         props("uart", 1, DEVICE_S1, (3, 0, 0, 0, 0, 0)), check_props("s1")),
    Case("uart_ff_raw_to_host", "uart", "the guest's 0xFF reaches the host raw",
         f"GUEST sendhex 1 {FF_DATA} 2>&1", check_ff_raw),
    Case("properties_uart", "uart", "the promises over random trials on the 16550",
         props("uart", 1, DEVICE_S1, (8, 50, 8, 12, 0, 0)), check_props("s1"), limit_s=400),
    # First on the adapter: the unplug case below leaves it as ttyUSB1. QEMU's FTDI freezes the
    # whole machine when its host side stops reading: it is never stalled.
    Case("properties_ftdi", "usb", "the promises over random trials on the FTDI adapter",
         props("ftdi", 2, DEVICE_USB, (8, 50, 8, 12, 0, 2)), check_props("usb"),
         device=DEVICE_USB, limit_s=400),
    Case("usb_byte_written_before_close", "usb", "the same on the USB adapter",
         "GUEST sendclose 2 10 2>&1", check_drain_usb, device=DEVICE_USB),
    Case("port_list_on_ftdi", "usb", "the port list and a holder's cause on real drivers",
         f"GUEST portlist {DEVICE_USB} 2>&1",
         check_port_list(DEVICE_USB, {
             DEVICE_S1: "COM1|built-in serial port|||-",
             DEVICE_USB: f"COM2|QEMU USB SERIAL|QEMU|{USB_SERIAL}|0403:6001"}),
         device=DEVICE_USB),
    Case("rates_on_ftdi", "usb", "921600 and 250000 taken or refused with the cause",
         "GUEST rates 2 2>&1", check_rates("FTDI", DEVICE_USB), device=DEVICE_USB),
    # The adapter is found as users find it: COM1 is the first adapter the system lists.
    Case("usb_unplug_replug", "usb", "pulled out while connected, plugged in again",
         f"timeout 120 {GUEST} unplug 2>&1", check_unplug, device=DEVICE_USB),
    Case("usb_unplug_reconnect", "usb", "pulled out while connected, back by itself",
         f"timeout 120 {GUEST} reconnect usb 2>&1", check_reconnect(1, ftdi=True),
         device=DEVICE_USB),
    # Two more FTDI adapters with serial numbers of their own, plugged in and out in random
    # orders (seeded), with a name bound to one of them. In a boot of its own, since the
    # whole group's far-end bytes are judged.
    Case("bound_name_follows_its_adapter", "bind",
         "a bound COMn opens its adapter through replugs and swaps, never the other, and a "
         "connection to it comes back to it by itself",
         f"GUEST bind @SEED@ {BIND_TRIALS} {BIND_BUDGET_MS} 2>&1", check_binding,
         limit_s=200),
    Case("acm_break_to_component", "acm", "tcsendbreak on the gadget: a line event",
         props("acm", 4, DEVICE_ACM, (3, 0, 0, 0, 0, 0)), check_props("acm"), device=DEVICE_ACM),
    Case("acm_stalled_close", "acm", "a close while the far end does not read",
         props("acm", 4, DEVICE_ACM, (0, 0, 0, 0, 3, 0)), check_props("acm"), device=DEVICE_ACM),
    Case("acm_stall_resume", "acm", "a far end that stops reading and reads again: no gap",
         props("acm", 4, DEVICE_ACM, (0, 0, 0, 0, 0, 0, 6)), check_props("acm"),
         device=DEVICE_ACM),
    Case("acm_unplug_pending_write", "acm", "the gadget pulled out during a pending write",
         props("acm", 4, DEVICE_ACM, (0, 0, 0, 0, 0, 2)), check_props("acm"), device=DEVICE_ACM),
    Case("acm_unbind_reconnect", "acm", "the gadget pulled out while connected, back by itself",
         "GUEST reconnect acm 2>&1", check_reconnect(4), device=DEVICE_ACM),
    Case("rates_on_acm", "acm", "921600 and 250000 taken or refused with the cause",
         "GUEST rates 4 2>&1", check_rates("CDC-ACM", DEVICE_ACM), device=DEVICE_ACM),
    Case("properties_acm", "acm", "the promises over random trials on the CDC-ACM line",
         props("acm", 4, DEVICE_ACM, (8, 50, 8, 12, 0, 0)), check_props("acm"),
         device=DEVICE_ACM, limit_s=400),
    Case("acm_bound_reconnects", "acm", "bound by its path, the ACM line comes back by itself "
         "after each gadget unplug", f"GUEST acmreturn {ACM_RETURNS} 2>&1", check_acm_return,
         device=DEVICE_ACM),
]


def explain(s: Seen):
    """What a failed case's judgement rests on: the guest's own lines and the UART's modem
    control, line control and mark writes, in host time, so a failure in CI can be read."""
    print("  guest lines:")
    for line in s.lines[:80]:
        print("    " + line)
    events = sorted([(t, "MCR", v) for t, v in s.mcr] + [(t, "LCR", v) for t, v in s.lcr]
                    + [(t, "MARK", v) for v, t in s.marks.items()])
    print("  register writes (host time, register, value):")
    for t, name, v in events[:200]:
        print(f"    {t:.6f} {name} 0x{v:02x}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--guest", required=True, help="the built kelmora_vmguest")
    parser.add_argument("--work", default="vm-rig", help="folder for the run's files")
    parser.add_argument("--cases", default="", help="comma-separated case names (all if empty)")
    parser.add_argument("--seed", type=int, default=None,
                        help="seed of the property trials (default: $KELMORA_RIG_SEED, or new)")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(
        os.environ.get("KELMORA_RIG_SEED") or random.randrange(1, 2**31))
    print(f"seed of the property trials: {seed} (replay with --seed {seed})")
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    cache = Path(os.environ.get("KELMORA_VM_CACHE", Path.home() / ".cache" / "kelmora-vm"))
    chosen = [c for c in CASES if not args.cases or c.name in args.cases.split(",")]
    groups = {}
    for c in chosen:
        groups.setdefault(c.group, []).append(c)

    started = time.monotonic()
    failures = []
    try:
        vmlinuz, root, version = kernel(cache)
        initrd = initramfs(work, args.guest, root, version, groups, seed)
        print(f"kernel {version}, initramfs {initrd.stat().st_size // 1000000} MB "
              f"({time.monotonic() - started:.0f} s)")
        for group, cases in groups.items():
            boot = time.monotonic()
            machine = Machine(work, vmlinuz, initrd, group)
            machine.wait()
            (work / f"console-{group}.log").write_text(
                "\n".join(f"{t:.6f} {l}" for t, l in machine.console) + "\n")
            print(f"group {group}: {time.monotonic() - boot:.0f} s")
            if not any(l.startswith("@@DONE") for _, l in machine.console):
                failures.append(f"group {group}: the guest did not finish; see "
                                f"{work}/console-{group}.log")
            failures += [f"group {group}: monitor: {m}" for m in machine.requests_failed]
            seen = split_cases(machine)
            for c in cases:
                print(f"{c.name} ({c.what})")
                if c.name not in seen:
                    failures.append(f"{c.name}: did not run")
                    continue
                problems = c.check(seen[c.name])
                for p in problems:
                    failures.append(f"{c.name}: {p}")
                print("  " + ("FAIL: " + "; ".join(problems) if problems else "ok"))
                if problems:
                    explain(seen[c.name])
    except RigError as e:
        failures.append(f"the rig cannot run: {e}")
    print(f"total {time.monotonic() - started:.0f} s")
    if failures:
        print(f"\nFAILED (seed {seed}):\n  " + "\n  ".join(failures))
        return 1
    print("all cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
