// The program that runs inside the virtual machine of the serial-driver rig (vmrig.py): it
// drives TLintrex on the guest's real devices and prints what it saw, one "RESULT key value"
// line each, for the host to judge. Boxes are printed, never shown ("BOX text|caption").
//
// Ports: KELMORA_COM1 and KELMORA_COM2 name the devices (the rig sets /dev/ttyS1 and
// /dev/ttyUSB0), except in the unplug case, which finds the adapter as users do. Marks: writing the
// 16550's scratch register shows up in QEMU's trace of the UART's register writes, so the host can
// tell which register writes belong to which step.
#include <sys/io.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Lintrex.h"
#include "application.h"
#include "portnames.h"
#include "ptypair.h"

namespace {

constexpr unsigned kScratchRegister = 0x2F8 + 7;  // ttyS1 (COM2 base 0x2F8), register 7

std::vector<std::string> boxes;

void Mark(unsigned value) {
  static const bool allowed = ioperm(kScratchRegister, 1, 1) == 0;
  if (allowed)
    outb(static_cast<unsigned char>(value), kScratchRegister);
  std::printf("MARK 0x%02x\n", value);
  std::fflush(stdout);
}

void Result(const std::string& key, const std::string& value) {
  std::printf("RESULT %s %s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

void Result(const std::string& key, long long value) {
  Result(key, std::to_string(value));
}

// Asks the host to act ("SEND-S1 41ff42", "UNPLUG", ...); the host reads the console.
void AskHost(const std::string& what) {
  std::printf("@@%s\n", what.c_str());
  std::fflush(stdout);
}

std::string Boxes() {
  std::string all;
  for (const std::string& b : boxes)
    all += (all.empty() ? "" : ";") + b;
  boxes.clear();
  return all.empty() ? "-" : all;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out.empty() ? "-" : out;
}

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(1000);
  }
  return true;
}

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Milliseconds Setconnect(false) took.
long long TimedClose(TLintrex& lx) {
  const auto start = std::chrono::steady_clock::now();
  lx.Setconnect(false);
  return MsSince(start);
}

// Bytes that arrive within `timeoutMs` until `want` of them have come.
std::vector<unsigned char> Receive(TLintrex& lx, size_t want, int timeoutMs) {
  std::vector<unsigned char> got;
  RunUntil(
      [&] {
        unsigned char buffer[TLintrex::kRingSize];
        int count = 0;
        if (lx.readcmd(buffer, count))
          got.insert(got.end(), buffer, buffer + count);
        return got.size() >= want;
      },
      timeoutMs);
  return got;
}

bool Exists(const char* path) {
  return access(path, F_OK) == 0;
}

// The processor time of this process, all threads, in milliseconds.
long long CpuMs() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000LL +
         (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

TLintrex::Enum_lx_port Com(int n) {
  return static_cast<TLintrex::Enum_lx_port>(n - 1);
}

// The line every case uses, 9600 8N1, on COM<port>.
void SetLine(TLintrex& lx, int port) {
  lx.setBaudrate(TLintrex::BR9600);
  lx.setBytesize(TLintrex::EIGHT);
  lx.setParity(TLintrex::NONEP);
  lx.setPort(Com(port));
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
  std::vector<unsigned char> accepted;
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

// Connects COM1 with `parity`, has the host send `hex` and reports what readcmd delivered.
int Receive(QWidget& owner, const std::string& hex) {
  TLintrex lx(&owner);
  SetLine(lx, 1);
  lx.Setconnect(true);
  const std::vector<unsigned char> want = FromHex(hex);
  AskHost("SEND-S1 " + hex);
  const std::vector<unsigned char> got = Receive(lx, want.size() + 1, 4000);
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
  SetLine(lx, 1);
  const std::string before = DevicePathFor("COM1");
  Result("device_before", before.empty() ? "-" : before);
  lx.Setconnect(true);
  Result("connected", lx.connect() ? 1 : 0);
  Result("echo_before",
         Hex(lx.sendbyte(0x61) ? Receive(lx, 1, 4000) : std::vector<unsigned char>{}));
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
  Result("echo_after",
         Hex(lx.sendbyte(0x62) ? Receive(lx, 1, 4000) : std::vector<unsigned char>{}));
  lx.Setconnect(false);
  Result("boxes", Boxes());
  return 0;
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

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication app(argc, argv);
  TApplication::SetMessageBoxHook([](const QString& text, const QString& caption) {
    boxes.push_back((text + "|" + caption).toStdString());
  });
  TApplication::SetErrorBoxHook([](const QString& text, const QString& caption) {
    boxes.push_back(("ERROR " + text + "|" + caption).toStdString());
  });
  QWidget owner;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "openclose" && argc > 2)
    return OpenClose(owner, std::atoi(argv[2]));
  if (what == "hold" && argc > 3)
    return Hold(owner, argv[2], argv[3]);
  if (what == "openonce")
    return OpenOnce(owner);
  if (what == "sendclose" && argc > 3)
    return SendClose(owner, std::atoi(argv[2]), std::atoi(argv[3]));
  if (what == "receive" && argc > 2)
    return Receive(owner, argv[2]);
  if (what == "two")
    return TwoComponents(owner);
  if (what == "unplug")
    return Unplug(owner);
  if (what == "trace")
    return Traced(owner);
  std::fprintf(stderr,
               "usage: %s openclose N | hold READY RELEASE | openonce | "
               "sendclose PORT N | receive HEX | two | unplug | trace\n",
               argv[0]);
  return 2;
}
