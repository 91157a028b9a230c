#include "deviceidentity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "portnames.h"

namespace fs = std::filesystem;

namespace {
TIdentityProbe& Probe() {
  static TIdentityProbe probe;
  return probe;
}

// What sysfs says of the USB device behind tty `name`: "VID:PID", its serial number and its
// place on the bus ("1-1.2", the hub ports down to it). Empty for a tty that is not on USB.
struct TUsbPlace {
  std::string ids;
  std::string serial;
  std::string place;
};

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The tty's device is the USB interface (ACM) or a port below it (usb-serial): the USB device is
// the first folder up with an idVendor file.
TUsbPlace UsbPlaceOf(const std::string& name) {
  std::error_code ec;
  fs::path dir = fs::canonical(fs::path("/sys/class/tty") / name / "device", ec);
  for (int level = 0; !ec && level < 5 && dir.has_relative_path();
       ++level, dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", ec))
      return {FirstLine(dir / "idVendor") + ":" + FirstLine(dir / "idProduct"),
              FirstLine(dir / "serial"), dir.filename().string()};
  }
  return {};
}

// The /dev/serial/by-id name of the node at `canonical`, else empty.
std::string ByIdName(const fs::path& canonical) {
  std::error_code ec;
  for (fs::directory_iterator it("/dev/serial/by-id", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code target;
    if (fs::canonical(it->path(), target) == canonical && !target)
      return it->path().filename().string();
  }
  return {};
}
}  // namespace

namespace {
// A pseudo-terminal's slave (the kernel's UNIX98 slave majors): once its master has closed it is
// gone for good, and the next terminal opened anywhere on the system may take its number.
bool IsPtySlave(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}
}  // namespace

std::string DeviceIdentity(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    return {};
  // A terminal named by its own number has no identity to come back with; one named by a link
  // is whatever its keeper points the link at.
  if (struct stat own{}; lstat(path.c_str(), &own) == 0 && IsPtySlave(own))
    return {};
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec)
    return {};
  const TUsbPlace usb = UsbPlaceOf(canonical.filename().string());
  if (!usb.serial.empty())
    return "usb " + usb.ids + " serial " + usb.serial;
  if (const std::string byId = ByIdName(canonical); !byId.empty())
    return "by-id " + byId;
  // Without a serial number or udev's links (a system without udev): the same kind of adapter
  // in the same USB port, whatever ttyUSB number it gets this time.
  if (!usb.ids.empty())
    return "usb " + usb.ids + " at " + usb.place;
  return "path " + path;
}

uint64_t TerminalLinkStamp(const std::string& path) {
  struct stat link {};
  struct stat node {};
  if (path.empty() || lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) ||
      stat(path.c_str(), &node) != 0 || !IsPtySlave(node))
    return 0;
  return static_cast<uint64_t>(link.st_ino);
}

std::string PortIdentity(const std::string& comName, const TPortBinding& binding) {
  if (Probe())
    return Probe()(comName);
  return DeviceIdentity(DevicePathFor(comName, binding));
}

TIdentityProbe SetIdentityProbe(TIdentityProbe probe) {
  TIdentityProbe previous = std::move(Probe());
  Probe() = std::move(probe);
  return previous;
}
