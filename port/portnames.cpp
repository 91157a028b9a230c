// Port names to devices. "COM<n>" is the device that KELMORA_COM<n> names, else the n-th serial
// device of the system: USB and ACM adapters first, in the order of their /dev/serial/by-id
// names (stable across reboots and plugging order), then the ones udev did not name, then the
// built-in UARTs that have hardware behind them.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "portnames.h"
#include "portscan.h"

namespace fs = std::filesystem;

namespace {

// Orders names as people count: "ttyUSB2" before "ttyUSB10".
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (digitA && digitB) {
      size_t endA = i;
      size_t endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])) != 0)
        ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])) != 0)
        ++endB;
      while (i + 1 < endA && a[i] == '0')
        ++i;
      while (j + 1 < endB && b[j] == '0')
        ++j;
      if (endA - i != endB - j)
        return endA - i < endB - j;
      const int order = a.compare(i, endA - i, b, j, endB - j);
      if (order != 0)
        return order < 0;
      i = endA;
      j = endB;
    } else {
      if (a[i] != b[j])
        return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  if (a.size() - i != b.size() - j)
    return a.size() - i < b.size() - j;
  return a < b;
}

// `name` is `prefix` followed by at least one digit and nothing else.
bool IsNumbered(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
    line.pop_back();
  }
  return line;
}

std::vector<std::string> SortedEntries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

// The ttys that the kernel's active console writes to ("tty0 ttyS0").
std::set<std::string> ConsoleNames(const fs::path& sys) {
  std::set<std::string> names;
  std::ifstream in(sys / "class/tty/console/active");
  for (std::string name; in >> name;)
    names.insert(name);
  return names;
}

// The USB device behind tty `name`, from sysfs: the tty's device is the USB interface (ACM)
// or a port below it (usb-serial), so the USB device, the first folder up that has an
// idVendor file, lies a few levels up. Nothing is filled in for a tty that is not on USB.
// Returns the number of the USB interface the tty hangs off ("00"), empty where unknown.
std::string ReadUsbIdentity(const fs::path& sys, const std::string& name, TSerialDevice& device) {
  std::error_code ec;
  fs::path dir = fs::canonical(sys / "class/tty" / name / "device", ec);
  if (ec)
    return {};
  std::string interface;
  for (int level = 0; level < 5 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) {
      if (fs::exists(dir / "bInterfaceNumber", ec))
        interface = FirstLine(dir / "bInterfaceNumber");
      continue;
    }
    device.description = FirstLine(dir / "product");
    device.manufacturer = FirstLine(dir / "manufacturer");
    device.serialNumber = FirstLine(dir / "serial");
    device.vendorId = FirstLine(dir / "idVendor");
    device.productId = FirstLine(dir / "idProduct");
    return interface;
  }
  return {};
}

// The id a binding keeps: the serial number says which adapter it is wherever it is plugged
// in; a chip with several ports has one serial number, so its interface tells them apart.
std::string AdapterId(const TSerialDevice& device, const std::string& interface,
                      const std::string& byIdLink) {
  if (!device.serialNumber.empty()) {
    const bool first = interface.empty() || interface.find_first_not_of('0') == std::string::npos;
    return "serial:" + device.serialNumber + (first ? "" : ":if" + interface);
  }
  return byIdLink.empty() ? device.path : byIdLink;
}

// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" → "FTDI FT232R USB UART A50285BI".
std::string DescriptionFromById(std::string link) {
  if (link.rfind("usb-", 0) == 0)
    link.erase(0, 4);
  const size_t port = link.rfind("-port");
  if (port != std::string::npos && IsNumbered(link.substr(port + 1), "port"))
    link.erase(port);
  const size_t itf = link.rfind("-if");
  if (itf != std::string::npos && IsNumbered(link.substr(itf + 1), "if"))
    link.erase(itf);
  std::replace(link.begin(), link.end(), '_', ' ');
  return link;
}

// Built-in UART drivers whose ttys exist only for hardware that is there.
const char* const kPlatformUarts[] = {"ttyAMA", "ttyO",  "ttymxc", "ttySAC", "ttyMSM", "ttyTHS",
                                      "ttyPS",  "ttyLP", "ttySC",  "ttyHS",  "ttyMV",  "ttySTM"};

// A built-in UART with hardware behind it. 8250 ports are registered for every possible
// legacy address; those without a chip report type 0 (PORT_UNKNOWN).
bool IsBuiltInUart(const fs::path& sys, const std::string& name) {
  const fs::path tty = sys / "class/tty" / name;
  std::error_code ec;
  if (!fs::exists(tty / "device", ec))
    return false;
  if (IsNumbered(name, "ttyS")) {
    const std::string type = FirstLine(tty / "type");
    return !type.empty() && type != "0";
  }
  return std::any_of(std::begin(kPlatformUarts), std::end(kPlatformUarts),
                     [&](const char* prefix) { return IsNumbered(name, prefix); });
}

// Same file, possibly through different names (a /dev/serial/by-id link and its target).
bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b)
    return true;
  std::error_code ea, eb;
  const auto ca = fs::weakly_canonical(a, ea);
  const auto cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// The list index of "COM<n>" (n - 1); false for anything but "COM" and 1 to 20 digits without
// a leading zero. `index` is SIZE_MAX for numbers too large for any list.
bool ParseComName(const std::string& comName, size_t& index) {
  if (comName.size() < 4 || comName.size() > 23 || comName.compare(0, 3, "COM") != 0 ||
      comName[3] == '0' || !IsNumbered(comName, "COM")) {
    return false;
  }
  uint64_t n = 0;
  const char* first = comName.data() + 3;
  const char* last = comName.data() + comName.size();
  const auto [end, ec] = std::from_chars(first, last, n);
  index = ec == std::errc() && end == last ? static_cast<size_t>(n - 1) : SIZE_MAX;
  return true;
}

}  // namespace

std::vector<TSerialDevice> ListSerialDevicesIn(const TDeviceRoots& roots) {
  // Normalised without a trailing separator, so that it compares with a node's parent.
  const fs::path dev = (fs::path(roots.dev) / "x").lexically_normal().parent_path();
  const fs::path sys(roots.sys);
  const std::set<std::string> consoles = ConsoleNames(sys);
  std::vector<TSerialDevice> devices;
  std::set<std::string> listed;
  std::error_code ec;

  auto add = [&](const fs::path& node, const std::string& fallbackDescription,
                 const std::string& byIdLink) {
    const std::string name = node.filename().string();
    if (consoles.count(name) != 0 || listed.count(name) != 0)
      return;
    if (!fs::exists(node, ec))
      return;
    listed.insert(name);
    TSerialDevice device{node.string(), {}, {}, {}, {}, {}, {}};
    const std::string interface = ReadUsbIdentity(sys, name, device);
    device.id = AdapterId(device, interface, byIdLink);
    if (device.description.empty())
      device.description = fallbackDescription;
    devices.push_back(std::move(device));
  };

  // USB and ACM adapters that udev named, in the order of those names.
  const fs::path byId = dev / "serial/by-id";
  for (const std::string& link : SortedEntries(byId)) {
    const fs::path target = fs::read_symlink(byId / link, ec);
    if (ec)
      continue;
    const fs::path node = (target.is_absolute() ? target : byId / target).lexically_normal();
    // Links always point into /dev; a target elsewhere is not a serial node of this tree.
    if (node.parent_path() != dev)
      continue;
    add(node, DescriptionFromById(link), (byId / link).string());
  }

  // Adapters without a by-id link (no udev, or no serial number).
  for (const std::string& name : SortedEntries(dev)) {
    if (IsNumbered(name, "ttyUSB") || IsNumbered(name, "ttyACM"))
      add(dev / name, {}, {});
  }

  // Built-in UARTs.
  for (const std::string& name : SortedEntries(sys / "class/tty")) {
    if (IsBuiltInUart(sys, name))
      add(dev / name, "built-in serial port", {});
  }
  return devices;
}

namespace {

// The listed device `index` (from 0) stands for under `binding`, or SIZE_MAX for none. The
// bound name takes the device of its id; every other name takes the next device of the list
// that the binding does not hold, so each adapter has one name.
size_t ListedIndex(size_t index, const std::vector<TSerialDevice>& devices,
                   const TPortBinding& binding) {
  if (binding.number < 1 || binding.deviceId.empty())
    return index < devices.size() ? index : SIZE_MAX;
  const size_t bound = static_cast<size_t>(binding.number - 1);
  size_t held = SIZE_MAX;
  for (size_t i = 0; i < devices.size() && held == SIZE_MAX; ++i) {
    // An id that is a path also names the device it leads to (a by-id link, a path typed in).
    if (devices[i].id == binding.deviceId ||
        (binding.deviceId[0] == '/' && SameDevice(binding.deviceId, devices[i].path)))
      held = i;
  }
  if (index == bound)
    return held;
  const size_t rank = index < bound ? index : index - 1;  // among the unbound names
  const size_t listed = held != SIZE_MAX && rank >= held ? rank + 1 : rank;
  return listed < devices.size() ? listed : SIZE_MAX;
}

// KELMORA_COM<n> of a valid `comName`, where it is set and not empty.
const char* OverridePath(const std::string& comName) {
  const char* env = std::getenv(("KELMORA_" + comName).c_str());
  return env != nullptr && *env != '\0' ? env : nullptr;
}

// The path of `comName` under `binding`; `list` gives the devices, asked only when no
// KELMORA_COM<n> decides.
template <typename TList>
std::string PathIn(const std::string& comName, const TList& list, const TPortBinding& binding) {
  size_t index = 0;
  if (!ParseComName(comName, index))
    return {};
  if (const char* env = OverridePath(comName))
    return env;
  const auto& devices = list();
  const size_t listed = ListedIndex(index, devices, binding);
  return listed != SIZE_MAX ? devices[listed].path : std::string();
}

}  // namespace

std::string DevicePathIn(const std::string& comName, const TDeviceRoots& roots,
                         const TPortBinding& binding) {
  return PathIn(
      comName, [&roots] { return ListSerialDevicesIn(roots); }, binding);
}

std::string DevicePathFor(const std::string& comName, const TPortBinding& binding) {
  return DevicePathIn(comName, TDeviceRoots{}, binding);
}

std::vector<TSerialDevice> ListSerialDevices() {
  return ListSerialDevicesIn(TDeviceRoots{});
}

TSerialDevice ComDevice(const std::string& comName, const std::vector<TSerialDevice>& devices,
                        const TPortBinding& binding) {
  const std::string path = PathIn(
      comName, [&devices]() -> const std::vector<TSerialDevice>& { return devices; }, binding);
  TSerialDevice found;
  if (!path.empty()) {
    const auto listed = std::find_if(devices.begin(), devices.end(), [&](const TSerialDevice& d) {
      return SameDevice(d.path, path);
    });
    if (listed != devices.end())
      found = *listed;
  }
  found.path = path;
  return found;
}

std::string UnpluggedLine(const std::string& comName, const std::vector<TSerialDevice>& devices,
                          const TPortBinding& binding) {
  size_t index = 0;
  if (!ParseComName(comName, index) || binding.deviceId.empty() ||
      index != static_cast<size_t>(binding.number - 1) || OverridePath(comName) != nullptr ||
      ListedIndex(index, devices, binding) != SIZE_MAX)
    return {};
  const std::string& id = binding.deviceId;
  const std::string what = id.rfind("serial:", 0) == 0 ? "serial " + id.substr(7) : id;
  return comName + ": bound to " + what + ", not plugged in";
}
