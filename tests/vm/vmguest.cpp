// The program that runs inside the virtual machine of the serial-driver rig (vmrig.py): it
// drives TLintrex on the guest's real devices and prints what it saw, one "RESULT key value"
// line each, for the host to judge. Boxes are printed, never shown ("BOX text|caption").
//
// Ports: KELMORA_COM1, KELMORA_COM2 and KELMORA_COM4 name the devices (the rig sets /dev/ttyS1,
// /dev/ttyUSB0 and /dev/ttyACM0), except in the unplug case, which finds the adapter as users do.
// The marks (vmkit.h) tie steps to QEMU's trace of the UART.
#include <sys/resource.h>
#include <sys/stat.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "application.h"
#include "deviceidentity.h"
#include "portnames.h"
#include "ptypair.h"
#include "vmbinding.h"
#include "vmfarend.h"
#include "vmkit.h"
#include "vmportlist.h"
#include "vmprops.h"
#include "vmrates.h"

namespace {

// The processor time of this process, all threads, in milliseconds.
long long CpuMs() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000LL +
         (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

// `cycles` opens and closes of COM1, each between marks 0x10+i and 0x20+i.
int OpenClose(QWidget& owner, int cycles) {
  TLintrex lx(&owner);
  SetLine(lx, 1);
  for (int i = 0; i < cycles; ++i) {
    Mark(0x10 + i);
    lx.Setconnect(true);
    const bool opened = lx.connect();
    QThread::msleep(50);
    lx.Setconnect(false);
    Mark(0x20 + i);
    Result("open" + std::to_string(i), opened ? 1 : 0);
  }
  Result("boxes", Boxes());
  return 0;
}

// Connects COM1 with each line of a table in turn, the open between marks 0x40+i and 0x50+i,
// so that the host reads from the UART's registers what the component gave it.
int LineSettings(QWidget& owner) {
  struct TLineCase {
    TLintrex::Enum_lx_baudrate baud;
    TLintrex::Enum_lx_parity parity;
    TLintrex::Enum_lx_stopbits stop;
  };
  const TLineCase cases[] = {{TLintrex::BR19200, TLintrex::ODD, TLintrex::TWOBITS},
                             {TLintrex::BR9600, TLintrex::MARK, TLintrex::ONEBIT},
                             {TLintrex::BR57600, TLintrex::EVEN, TLintrex::ONEBIT},
                             {TLintrex::BR2400, TLintrex::NONEP, TLintrex::TWOBITS}};
  TLintrex lx(&owner);
  SetLine(lx, 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    lx.setBaudrate(cases[i].baud);
    lx.setParity(cases[i].parity);
    lx.setStopbits(cases[i].stop);
    const auto n = static_cast<unsigned>(i);
    Result("line" + std::to_string(i), OpenBetweenMarks(lx, 0x40 + n, 0x50 + n));
  }
  return 0;
}

// Connects COM1, says so in `ready`, and stays connected until `release` exists.
int Hold(QWidget& owner, const char* ready, const char* release) {
  TLintrex lx(&owner);
  SetLine(lx, 1);
  lx.Setconnect(true);
  Result("hold_connected", lx.connect() ? 1 : 0);
  if (FILE* f = std::fopen(ready, "w"))
    std::fclose(f);
  RunUntil([&] { return Exists(release); }, 60000);
  lx.Setconnect(false);
  Result("hold_boxes", Boxes());
  return 0;
}

// One attempt to connect COM1, between marks 0x30 and 0x31.
int OpenOnce(QWidget& owner) {
  TLintrex lx(&owner);
  SetLine(lx, 1);
  Mark(0x30);
  lx.Setconnect(true);
  Mark(0x31);
  Result("connected", lx.connect() ? 1 : 0);
  lx.Setconnect(false);
  Result("boxes", Boxes());
  return 0;
}

// `count` times: connect COM<port>, hand one byte over, disconnect at once.
int SendClose(QWidget& owner, int port, int count) {
  TLintrex lx(&owner);
  SetLine(lx, port);
  TBytes accepted;
  long long slowest = 0;
  for (int i = 0; i < count; ++i) {
    lx.Setconnect(true);
    const auto value = static_cast<unsigned char>('A' + i);
    if (lx.sendbyte(value))
      accepted.push_back(value);
    slowest = std::max(slowest, TimedClose(lx));
  }
  Result("accepted", Hex(accepted));
  Result("slowest_close_ms", slowest);
  return 0;
}

// Connects COM1 at its settings (9600 8N1), has the host send `hex` and reports what readcmd
// delivered.
int Receive(QWidget& owner, const std::string& hex) {
  TLintrex lx(&owner);
  SetLine(lx, 1);
  lx.Setconnect(true);
  const TBytes want = FromHex(hex);
  AskHost("SEND s1 " + hex);
  const TBytes got = Receive(lx, want.size() + 1, 4000);
  Result("received", Hex(got));
  lx.Setconnect(false);
  Result("boxes", Boxes());
  return 0;
}

// Two components in one process: COM1 connected, then COM2.
int TwoComponents(QWidget& owner) {
  TLintrex first(&owner);
  TLintrex second(&owner);
  SetLine(first, 1);
  SetLine(second, 2);
  first.Setconnect(true);
  Result("first_connected", first.connect() ? 1 : 0);
  second.Setconnect(true);
  Result("second_connected", second.connect() ? 1 : 0);
  Result("boxes", Boxes());
  // The first component must still send on its own line.
  Result("first_sent", first.sendbyte(0x55) ? 1 : 0);
  QThread::msleep(300);
  Result("first_close_ms", TimedClose(first));
  Result("second_close_ms", TimedClose(second));
  Result("close_boxes", Boxes());
  return 0;
}

// The processor share of this process, in thousandths of a core, over `ms` of an idle event
// loop: the program's own loop, with nothing but the component's threads and their posts.
long long IdlePermille(int ms) {
  const long long cpuBefore = CpuMs();
  const auto wallStart = std::chrono::steady_clock::now();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return (CpuMs() - cpuBefore) * 1000 / std::max(1LL, MsSince(wallStart));
}

bool IsAdapter(const std::string& path) {
  return path.rfind("/dev/ttyUSB", 0) == 0 && Exists(path.c_str());
}

// The USB adapter, COM1 as the system lists it (no KELMORA_COM1), is pulled out while
// connected and plugged in again; then the connection is closed and opened anew.
int Unplug(QWidget& owner) {
  TLintrex lx(&owner);
  // The line stays open and failing while the adapter is out, as without waiting for it.
  lx.setReconnect(false);
  SetLine(lx, 1);
  const std::string before = DevicePathFor("COM1");
  Result("device_before", before.empty() ? "-" : before);
  lx.Setconnect(true);
  Result("connected", lx.connect() ? 1 : 0);
  Result("echo_before", Hex(lx.sendbyte(0x61) ? Receive(lx, 1, 4000) : TBytes{}));
  AskHost("UNPLUG");
  Result("gone", RunUntil([&] { return !Exists(before.c_str()); }, 30000) ? 1 : 0);
  Result("idle_unplugged_permille", IdlePermille(3000));
  AskHost("REPLUG");
  Result("back", RunUntil([] { return IsAdapter(DevicePathFor("COM1")); }, 30000) ? 1 : 0);
  Result("idle_replugged_permille", IdlePermille(3000));
  // A byte handed over on the dead line must not hold the close up.
  Result("sent_on_dead_line", lx.sendbyte(0x63) ? 1 : 0);
  Result("close_ms", TimedClose(lx));
  const std::string after = DevicePathFor("COM1");
  Result("device_after", after.empty() ? "-" : after);
  lx.Setconnect(true);
  Result("reconnected", lx.connect() ? 1 : 0);
  Result("echo_after", Hex(lx.sendbyte(0x62) ? Receive(lx, 1, 4000) : TBytes{}));
  lx.Setconnect(false);
  Result("boxes", Boxes());
  return 0;
}

// Microseconds since 1970 of `at`, the clock of a node's times.
long long RealUsecs(const timespec& at) {
  return static_cast<long long>(at.tv_sec) * 1000000 + at.tv_nsec / 1000;
}

// A device pulled out while connected and plugged in again, with the component waiting for it:
// it is opened again by itself, and the time from the node's creation (its ctime: no udev
// changes it in the guest) to the reopen is printed. `far` pulls it out, plugs it in and sends.
int Reconnect(QWidget& owner, int port, TFarEnd& far) {
  TLintrex lx(&owner);
  SetLine(lx, port);
  int removed = 0;
  int returned = 0;
  long long returnedUsecs = 0;
  QObject::connect(&lx, &TLintrex::deviceRemoved, [&] { ++removed; });
  QObject::connect(&lx, &TLintrex::deviceReturned, [&] {
    ++returned;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    returnedUsecs = RealUsecs(now);
  });
  const std::string name = lx.portname().toStdString();
  const std::string before = DevicePathFor(name);
  Result("device_before", before.empty() ? "-" : before);
  Result("identity_before", "'" + DeviceIdentity(before) + "'");
  lx.Setconnect(true);
  Result("connected", lx.connect() ? 1 : 0);
  const auto both = [&](uint8_t byte, const std::string& when) {
    Result("sent_" + when, lx.sendbyte(byte) ? 1 : 0);
    far.Send({byte});
    Result("from_device_" + when, Hex(Receive(lx, 1, 4000)));
  };
  both(0x61, "before");
  far.Unplug();
  Result("removed", RunUntil([&] { return removed > 0; }, 30000) ? 1 : 0);
  Result("gone", RunUntil([&] { return !Exists(before.c_str()); }, 30000) ? 1 : 0);
  Result("sent_while_gone", lx.sendbyte(0x63) ? 1 : 0);
  Result("idle_waiting_permille", IdlePermille(3000));
  far.Replug();
  Result("returned", RunUntil([&] { return returned > 0; }, 30000) ? 1 : 0);
  const std::string after = DevicePathFor(name);
  Result("device_after", after.empty() ? "-" : after);
  Result("identity_after", "'" + DeviceIdentity(after) + "'");
  struct stat node {};
  if (returned > 0 && stat(after.c_str(), &node) == 0)
    Result("reconnect_us", returnedUsecs - RealUsecs(node.st_ctim));
  Result("still_connected", lx.connect() ? 1 : 0);
  both(0x62, "after");
  lx.Setconnect(false);
  Result("boxes", Boxes());
  return 0;
}

int Reconnect(QWidget& owner, const std::string& driver) {
  if (driver == "acm") {
    TGadgetFarEnd far("/dev/ttyGS0");
    return Reconnect(owner, 4, far);
  }
  THostFarEnd far("usb", false, true);
  return Reconnect(owner, 1, far);
}

// A traced connect (KELMORA_TRACE=1) of COM1 with mark parity and of a pseudo-terminal as COM3.
int Traced(QWidget& owner) {
  TPtyPair pty;
  TComEnv com3(3, pty.slavePath());
  for (int port : {1, 3}) {
    TLintrex lx(&owner);
    lx.setBaudrate(TLintrex::BR9600);
    lx.setBytesize(TLintrex::EIGHT);
    lx.setParity(TLintrex::MARK);
    lx.setPort(Com(port));
    lx.Setconnect(true);
    Result("connected" + std::to_string(port), lx.connect() ? 1 : 0);
    lx.Setconnect(false);
  }
  Result("boxes", Boxes());
  return 0;
}

// Connects COM<port>, hands `hex` over in one block and disconnects.
int SendHex(QWidget& owner, int port, const std::string& hex) {
  TLintrex lx(&owner);
  SetLine(lx, port);
  lx.Setconnect(true);
  const TBytes data = FromHex(hex);
  Result("accepted", lx.sendcmd(data.data(), static_cast<int>(data.size())) ? hex : "-");
  Result("close_ms", TimedClose(lx));
  return 0;
}

// The property trials on one driver; its far end is the host's socket, or the USB gadget's
// port in this machine for the CDC-ACM line.
int Props(TRecordingOwner& owner, char** argv) {
  TPropsPlan plan;
  plan.driver = argv[2];
  plan.port = std::atoi(argv[3]);
  plan.device = argv[4];
  plan.seed = std::strtoull(argv[5], nullptr, 10);
  int* counts[] = {&plan.receives, &plan.streams, &plan.idles,  &plan.connects,
                   &plan.stalls,   &plan.unplugs, &plan.resumes};
  for (int i = 0; i < 7; ++i)
    *counts[i] = std::atoi(argv[6 + i]);
  if (plan.driver == "acm") {
    TGadgetFarEnd far("/dev/ttyGS0");
    if (!far.Ready()) {
      Result("props_error", "no /dev/ttyGS0");
      return 1;
    }
    return RunProps(owner, far, plan);
  }
  THostFarEnd far(plan.driver == "uart" ? "s1" : "usb", plan.driver == "uart",
                  plan.driver == "ftdi");
  return RunProps(owner, far, plan);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication app(argc, argv);
  TApplication::SetMessageBoxHook([](const QString& text, const QString& caption) {
    RecordBox((text + "|" + caption).toStdString());
  });
  TApplication::SetErrorBoxHook([](const QString& text, const QString& caption) {
    RecordBox(("ERROR " + text + "|" + caption).toStdString());
  });
  TRecordingOwner owner;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "openclose" && argc > 2)
    return OpenClose(owner, std::atoi(argv[2]));
  if (what == "hold" && argc > 3)
    return Hold(owner, argv[2], argv[3]);
  if (what == "openonce")
    return OpenOnce(owner);
  if (what == "lines")
    return LineSettings(owner);
  if (what == "uartlines")
    return UartLines(owner);
  if (what == "rates" && argc > 2)
    return Rates(owner, std::atoi(argv[2]));
  if (what == "sendclose" && argc > 3)
    return SendClose(owner, std::atoi(argv[2]), std::atoi(argv[3]));
  if (what == "receive" && argc > 2)
    return Receive(owner, argv[2]);
  if (what == "two")
    return TwoComponents(owner);
  if (what == "unplug")
    return Unplug(owner);
  if (what == "reconnect" && argc > 2)
    return Reconnect(owner, argv[2]);
  if (what == "trace")
    return Traced(owner);
  if (what == "portlist" && argc > 2)
    return PortList(argv[2]);
  if (what == "sendhex" && argc > 3)
    return SendHex(owner, std::atoi(argv[2]), argv[3]);
  if (what == "props" && argc > 12)
    return Props(owner, argv);
  if (what == "acmreturn" && argc > 2)
    return RunAcmReturnTrials(owner, std::atoi(argv[2]));
  if (what == "bind" && argc > 4)
    return RunBindingTrials(owner, std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]),
                            std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: %s openclose N | hold READY RELEASE | openonce | lines | uartlines | "
               "rates PORT | "
               "sendclose PORT N | receive HEX | two | unplug | reconnect usb|acm | trace | "
               "portlist DEVICE | "
               "sendhex PORT "
               "HEX |\n"
               "props DRIVER PORT DEVICE SEED RECEIVES STREAMS IDLES CONNECTS STALLS UNPLUGS "
               "RESUMES | bind SEED TRIALS BUDGET_MS | acmreturn TRIALS\n",
               argv[0]);
  return 2;
}
