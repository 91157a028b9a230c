// Each trial unplugs whatever of the two adapters is in, plugs back a random choice of them in
// a random order (so each gets whichever ttyUSB number is free, as after a swap of cables), and
// connects a name bound to adapter A. Then one connection bound the same way stays open
// through the swaps and must come back to A by itself whenever A is in. The host judges the
// far ends: every block sent reaches A's far end, in order, and no byte ever reaches B's or the
// other adapter's.
#include "vmbinding.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Lintrex.h"
#include "vmfarend.h"
#include "vmkit.h"

namespace {

// QEMU's ids of the two adapters and the serial numbers the rig gives them.
struct TAdapter {
  const char* id;
  const char* serial;
};
const TAdapter kAdapters[] = {{"ua", "KELMORAA"}, {"ub", "KELMORAB"}};
constexpr int kBound = 0;  // the adapter the name is bound to
constexpr int kSettleMs = 20000;

// The serial numbers of the USB devices behind the ttyUSB nodes there now, read from sysfs
// here rather than through the port layer under test: node -> serial.
std::vector<std::pair<std::string, std::string>> UsbSerials() {
  std::vector<std::pair<std::string, std::string>> out;
  DIR* dir = opendir("/sys/class/tty");
  if (dir == nullptr)
    return out;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("ttyUSB", 0) != 0 || !Exists(("/dev/" + name).c_str()))
      continue;
    // usb-serial: .../<usb device>/<interface>/ttyUSBn; the serial is two folders up.
    std::ifstream in("/sys/class/tty/" + name + "/device/../../serial");
    std::string serial;
    std::getline(in, serial);
    out.emplace_back("/dev/" + name, serial);
  }
  closedir(dir);
  return out;
}

std::string SerialAt(const std::string& path) {
  for (const auto& [node, serial] : UsbSerials()) {
    if (node == path)
      return serial;
  }
  return "-";
}

bool Plugged(const char* serial) {
  const auto serials = UsbSerials();
  return std::any_of(serials.begin(), serials.end(),
                     [&](const auto& s) { return s.second == serial; });
}

}  // namespace

namespace {

// Pulls out every adapter in `in`, in a random order, each seen gone before the next.
bool UnplugAll(std::set<int>& in, std::mt19937_64& random) {
  std::vector<int> out(in.begin(), in.end());
  std::shuffle(out.begin(), out.end(), random);
  for (int a : out) {
    AskHost(std::string("UNPLUG ") + kAdapters[a].id);
    if (!RunUntil([&] { return !Plugged(kAdapters[a].serial); }, kSettleMs)) {
      Result("binding_error", std::string("still plugged in: ") + kAdapters[a].id);
      return false;
    }
    in.erase(a);
  }
  return true;
}

// Plugs in A alone, B alone (the bound adapter out), or both in either order, each seen in
// before the next, so each takes whichever ttyUSB number is free. `plugged` says which, in
// order ("BA"); `seenA` is when A was seen in.
bool PlugSome(std::set<int>& in, std::mt19937_64& random, std::string& plugged,
              TClockPoint& seenA) {
  const unsigned pick = random() % 5;
  std::vector<int> plug = pick == 0   ? std::vector<int>{0}
                          : pick == 1 ? std::vector<int>{1}
                                      : std::vector<int>{0, 1};
  std::shuffle(plug.begin(), plug.end(), random);
  plugged.clear();
  for (int a : plug) {
    AskHost(std::string("PLUG ") + kAdapters[a].id);
    if (!RunUntil([&] { return Plugged(kAdapters[a].serial); }, kSettleMs)) {
      Result("binding_error", std::string("never came: ") + kAdapters[a].id);
      return false;
    }
    if (a == kBound)
      seenA = std::chrono::steady_clock::now();
    in.insert(a);
    plugged += a == 0 ? 'A' : 'B';
  }
  return true;
}

QString BoundId() {
  return QStringLiteral("serial:") + QString::fromLatin1(kAdapters[kBound].serial);
}

// Hands `block` over and returns its hex, "-" when it was refused.
std::string Send(TLintrex& lx, const std::string& block) {
  const bool sent = lx.sendcmd(reinterpret_cast<const unsigned char*>(block.data()),
                               static_cast<int>(block.size()));
  return sent ? Hex(TBytes(block.begin(), block.end())) : "-";
}

std::string PathOf(const TLintrex& lx) {
  return lx.linestatus().section(QStringLiteral(" · "), 1, 1).toStdString();
}

void Trial(const std::string& label, const std::string& line) {
  std::printf("TRIAL %s %s\n", label.c_str(), line.c_str());
  std::fflush(stdout);
}

}  // namespace

int RunBindingTrials(QWidget& owner, uint64_t seed, int trials, int budgetMs) {
  // The bound name is found as users find it: no override.
  for (int n = 1; n <= TLintrex::kPortCount; ++n)
    unsetenv(("KELMORA_COM" + std::to_string(n)).c_str());
  std::mt19937_64 random(seed);
  std::set<int> in;  // the adapters plugged in now
  TClockPoint seenA;
  std::string plugged;

  // Each trial opens the bound name afresh after the adapters were swapped.
  const auto start = std::chrono::steady_clock::now();
  int done = 0;
  for (; done < trials && MsSince(start) < budgetMs / 2; ++done) {
    if (!UnplugAll(in, random) || !PlugSome(in, random, plugged, seenA))
      return 1;
    TLintrex lx(&owner);
    lx.setMessageBoxes(false);
    const int port = 1 + static_cast<int>(random() % 3);
    SetLine(lx, port);
    lx.setDeviceid(BoundId());
    lx.Setconnect(true);
    const bool opened = lx.connect();
    std::string line =
        "plugged=" + plugged + " com=" + std::to_string(port) + " opened=" + (opened ? "1" : "0");
    if (opened) {
      line += " sent=" + Send(lx, "T" + std::to_string(done) + ";");
      const std::string path = PathOf(lx);
      line += " path=" + path + " serial=" + SerialAt(path);
      lx.Setconnect(false);
    } else {
      line += " cause='" + lx.errorString().toStdString() + "'";
    }
    Trial(std::to_string(done), line);
  }
  Result("trials", done);

  // One connection through every swap: the component waits for its adapter and opens it
  // again by itself when it is back, and only then.
  if (in.count(kBound) == 0) {
    AskHost(std::string("PLUG ") + kAdapters[kBound].id);
    if (!RunUntil([] { return Plugged(kAdapters[kBound].serial); }, kSettleMs))
      return 1;
    in.insert(kBound);
  }
  TLintrex lx(&owner);
  lx.setMessageBoxes(false);
  const int port = 1 + static_cast<int>(random() % 3);
  SetLine(lx, port);
  lx.setDeviceid(BoundId());
  bool removed = false;
  bool returned = false;
  TClockPoint returnedAt;
  QObject::connect(&lx, &TLintrex::deviceRemoved, [&] { removed = true; });
  QObject::connect(&lx, &TLintrex::deviceReturned, [&] {
    returned = true;
    returnedAt = std::chrono::steady_clock::now();
  });
  qint64 written = 0;
  QObject::connect(&lx, &TLintrex::bytesWritten, [&](qint64 n) { written += n; });
  // A block is on its way to the far end once the driver took it: only then is the adapter
  // pulled out, since what a driver holds at an unplug is lost with it.
  // "<hex> <1 when the driver took all of it>"; "-" and 0 when it was refused.
  auto sendWhole = [&](const std::string& block) {
    written = 0;
    const std::string sent = Send(lx, block);
    const bool whole =
        sent != "-" && RunUntil([&] { return written >= qint64(block.size()); }, kSettleMs);
    return std::make_pair(sent, whole ? 1 : 0);
  };
  lx.Setconnect(true);
  Result("reconnect_com", port);
  Result("reconnect_opened", lx.connect() ? 1 : 0);
  const auto first = sendWhole("R;");
  Result("reconnect_first", first.first);
  Result("reconnect_first_written", first.second);
  const auto second = std::chrono::steady_clock::now();
  int again = 0;
  for (; lx.connect() && again < trials && MsSince(second) < budgetMs / 2; ++again) {
    removed = returned = false;
    const bool wasIn = in.count(kBound) != 0;  // else the wait began in an earlier trial
    if (!UnplugAll(in, random))
      return 1;
    const bool sawRemoval = wasIn && RunUntil([&] { return removed; }, kSettleMs);
    if (!PlugSome(in, random, plugged, seenA))
      return 1;
    std::string line = "plugged=" + plugged + " removed=" + (sawRemoval ? "1" : "0");
    if (in.count(kBound) != 0) {
      const bool back = RunUntil([&] { return returned; }, kSettleMs);
      const long long ms =
          back ? std::max(
                     0LL,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - seenA)
                             .count()))
               : -1;
      line += " returned=" + std::string(back ? "1" : "0") + " ms=" + std::to_string(ms);
      if (back) {
        const auto sent = sendWhole("R" + std::to_string(again) + ";");
        line += " sent=" + sent.first + " written=" + std::to_string(sent.second);
      }
    } else {
      // B alone: the wait goes on; a send is refused and nothing reaches B.
      RunFor(300);
      line += " returned=" + std::string(returned ? "1" : "0") +
              " sent=" + Send(lx, "X" + std::to_string(again) + ";");
    }
    Trial("r" + std::to_string(again), line);
  }
  Result("reconnect_trials", again);
  lx.Setconnect(false);
  return 0;
}

int RunAcmReturnTrials(QWidget& owner, int trials) {
  for (int n = 1; n <= TLintrex::kPortCount; ++n)
    unsetenv(("KELMORA_COM" + std::to_string(n)).c_str());
  TGadgetFarEnd far("/dev/ttyGS0");
  if (!far.Ready()) {
    Result("binding_error", "no /dev/ttyGS0");
    return 1;
  }
  constexpr const char* kAcm = "/dev/ttyACM0";
  TLintrex lx(&owner);
  lx.setMessageBoxes(false);
  SetLine(lx, 5);
  // The gadget has no serial number and this machine no udev: bound by its path.
  lx.setDeviceid(QString::fromLatin1(kAcm));
  bool removed = false;
  bool returned = false;
  TClockPoint returnedAt;
  qint64 written = 0;
  QObject::connect(&lx, &TLintrex::deviceRemoved, [&] { removed = true; });
  QObject::connect(&lx, &TLintrex::deviceReturned, [&] {
    returned = true;
    returnedAt = std::chrono::steady_clock::now();
  });
  QObject::connect(&lx, &TLintrex::bytesWritten, [&](qint64 n) { written += n; });
  lx.Setconnect(true);
  Result("acm_opened", lx.connect() ? 1 : 0);
  int done = 0;
  for (; lx.connect() && done < trials; ++done) {
    const std::string label = "acm" + std::to_string(done);
    far.Tap(label);
    const std::string block = "Q" + std::to_string(done) + ";";
    written = 0;
    const std::string sent = Send(lx, block);
    RunUntil([&] { return written >= qint64(block.size()); }, kSettleMs);
    far.Report(label);
    removed = returned = false;
    far.Unplug();
    const bool sawRemoval = RunUntil([&] { return removed; }, kSettleMs);
    RunUntil([&] { return !Exists(kAcm); }, kSettleMs);
    far.Replug();
    const bool appeared = RunUntil([&] { return Exists(kAcm); }, kSettleMs);
    const TClockPoint seen = std::chrono::steady_clock::now();
    const bool back = appeared && RunUntil([&] { return returned; }, kSettleMs);
    const long long ms =
        back ? std::max(0LL,
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - seen)
                                .count()))
             : -1;
    Trial(label, "sent=" + sent + " removed=" + (sawRemoval ? "1" : "0") +
                     " returned=" + (back ? "1" : "0") + " ms=" + std::to_string(ms));
  }
  // The last return is used too: its block reaches the gadget.
  far.Tap("acmlast");
  written = 0;
  const std::string sent = Send(lx, "Z;");
  RunUntil([&] { return written >= 2; }, kSettleMs);
  far.Report("acmlast");
  Result("acm_last_sent", sent);
  Result("acm_trials", done);
  lx.Setconnect(false);
  return 0;
}
