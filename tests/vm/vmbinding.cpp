// Each trial unplugs whatever of the two adapters is in, plugs back a random choice of them in
// a random order (so each gets whichever ttyUSB number is free, as after a swap of cables), and
// connects a name bound to adapter A. The host judges the far ends: every block a trial sent
// reaches A's far end, in order, and no byte ever reaches B's or the other adapter's.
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
#include <vector>

#include "Lintrex.h"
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

int RunBindingTrials(QWidget& owner, uint64_t seed, int trials, int budgetMs) {
  // The bound name is found as users find it: no override.
  for (int n = 1; n <= TLintrex::kPortCount; ++n)
    unsetenv(("KELMORA_COM" + std::to_string(n)).c_str());
  std::mt19937_64 random(seed);
  const auto start = std::chrono::steady_clock::now();
  std::set<int> in;  // the adapters plugged in now
  int done = 0;
  for (; done < trials && MsSince(start) < budgetMs; ++done) {
    std::vector<int> out(in.begin(), in.end());
    std::shuffle(out.begin(), out.end(), random);
    for (int a : out) {
      AskHost(std::string("UNPLUG ") + kAdapters[a].id);
      if (!RunUntil([&] { return !Plugged(kAdapters[a].serial); }, kSettleMs)) {
        Result("binding_error", std::string("still plugged in: ") + kAdapters[a].id);
        return 1;
      }
      in.erase(a);
    }
    // A alone, B alone (the bound adapter out), or both in either order.
    const unsigned pick = random() % 5;
    std::vector<int> plug = pick == 0   ? std::vector<int>{0}
                            : pick == 1 ? std::vector<int>{1}
                                        : std::vector<int>{0, 1};
    std::shuffle(plug.begin(), plug.end(), random);
    std::string plugged;
    for (int a : plug) {
      AskHost(std::string("PLUG ") + kAdapters[a].id);
      if (!RunUntil([&] { return Plugged(kAdapters[a].serial); }, kSettleMs)) {
        Result("binding_error", std::string("never came: ") + kAdapters[a].id);
        return 1;
      }
      in.insert(a);
      plugged += a == 0 ? 'A' : 'B';
    }
    TLintrex lx(&owner);
    lx.setMessageBoxes(false);
    const int port = 1 + static_cast<int>(random() % 3);
    SetLine(lx, port);
    lx.setDeviceid(QStringLiteral("serial:") + QString::fromLatin1(kAdapters[kBound].serial));
    lx.Setconnect(true);
    const bool opened = lx.connect();
    std::string line =
        "plugged=" + plugged + " com=" + std::to_string(port) + " opened=" + (opened ? "1" : "0");
    if (opened) {
      const std::string block = "T" + std::to_string(done) + ";";
      const bool sent = lx.sendcmd(reinterpret_cast<const unsigned char*>(block.data()),
                                   static_cast<int>(block.size()));
      const std::string path = lx.linestatus().section(QStringLiteral(" · "), 1, 1).toStdString();
      line += " sent=" + std::string(sent ? Hex(TBytes(block.begin(), block.end())) : "-") +
              " path=" + path + " serial=" + SerialAt(path);
      lx.Setconnect(false);
    } else {
      line += " cause='" + lx.errorString().toStdString() + "'";
    }
    std::printf("TRIAL %d %s\n", done, line.c_str());
    std::fflush(stdout);
  }
  Result("trials", done);
  return 0;
}
