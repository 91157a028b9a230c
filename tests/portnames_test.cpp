// Port names to devices: the environment override, name validation, and the order of the
// device list on a made-up /dev and /sys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>

#include "portscan.h"
#include "seed.h"

namespace {

namespace fs = std::filesystem;

// Names enough for every trial's devices and a few past them.
constexpr int kNamesTried = 10;

// Sets an environment variable for the life of the object.
class TEnvVar {
 public:
  // Replaces a value that is already set. The constructor is not explicit, so an array of these
  // can be filled from plain brace pairs, each built in place.
  TEnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
    setenv(name_.c_str(), value.c_str(), 1);
  }
  // Removes the variable instead of putting an earlier value back, so code that runs later finds
  // it unset.
  ~TEnvVar() { unsetenv(name_.c_str()); }
  // A copy would unset the variable when the first of the two went away, while the other still
  // relied on it.
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

 private:
  std::string name_;
};

// A /dev and /sys of a made-up machine in a temporary directory.
class TFakeSystem {
 public:
  TFakeSystem() {
    std::string dir = (fs::temp_directory_path() / "kelmora-ports-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer; root_ is taken from it only afterwards.
    if (mkdtemp(dir.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    root_ = dir;
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "sys/devices");
  }
  ~TFakeSystem() {
    // The overload with an error code reports a failed removal there; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TFakeSystem(const TFakeSystem&) = delete;
  TFakeSystem& operator=(const TFakeSystem&) = delete;

  TDeviceRoots roots() const { return {(root_ / "dev").string(), (root_ / "sys").string()}; }
  std::string node(const std::string& name) const { return (root_ / "dev" / name).string(); }

  // A device node (a plain file stands in for it).
  void addNode(const std::string& name) { Write(root_ / "dev" / name, ""); }

  // A udev by-id link, relative as udev makes them.
  void addById(const std::string& link, const std::string& name) {
    fs::create_directories(root_ / "dev/serial/by-id");
    // The target counts from dev/serial/by-id, so "../../ttyUSB0" is dev/ttyUSB0. A name of
    // "../tmp/ttyUSB1" climbs one level further and leaves dev. The target need not exist.
    fs::create_symlink("../../" + name, root_ / "dev/serial/by-id" / link);
  }

  // A sysfs tty. With `hardware` its class entry has a device link; `type` is the 8250 port
  // type file; `product` is the name of the USB device the tty hangs off, given a vendor id.
  void addTty(const std::string& name, bool hardware, std::optional<std::string> type = {},
              std::optional<std::string> product = {}) {
    addTtyBelow(name, hardware, type, 2,
                product ? TUsbFiles{{"idVendor", "0403"}, {"product", *product}} : TUsbFiles{});
  }

  using TUsbFiles = std::vector<std::pair<std::string, std::string>>;

  // A sysfs tty whose device lies `depth` folders below a USB device that holds `files`
  // ("idVendor", "product", ...); with no files, below a folder that is no USB device.
  void addTtyBelow(const std::string& name, bool hardware, std::optional<std::string> type,
                   int depth, const TUsbFiles& files) {
    const fs::path classDir = root_ / "sys/class/tty" / name;
    fs::create_directories(classDir);
    if (type)
      Write(classDir / "type", *type + "\n");
    if (!hardware)
      return;
    const fs::path usbDevice = root_ / "sys/devices/usb1/1-1" / name;
    fs::path device = usbDevice;
    for (int level = 1; level <= depth; ++level)
      device /= "level" + std::to_string(level);
    fs::create_directories(device);
    for (const auto& [file, text] : files)
      Write(usbDevice / file, text + "\n");
    fs::create_directory_symlink(device, classDir / "device");
  }

  // The USB interface number of tty `name` made by addTtyBelow, in its first folder below the
  // USB device.
  void setInterface(const std::string& name, const std::string& number) {
    Write(root_ / "sys/devices/usb1/1-1" / name / "level1/bInterfaceNumber", number + "\n");
  }

  // Several consoles go in one string, separated by spaces.
  void setConsole(const std::string& names) {
    fs::create_directories(root_ / "sys/class/tty/console");
    Write(root_ / "sys/class/tty/console/active", names + "\n");
  }

 private:
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  fs::path root_;
};

// A machine with three named USB adapters, two unnamed ones, a console on ttyS0, a placeholder
// ttyS2 without a chip and a ttyS3 without a device.
void BuildMixedMachine(TFakeSystem& sys) {
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS1",
                           "ttyS2", "ttyS3", "ttyAMA0", "tty0", "tty1", "ptmx"}) {
    sys.addNode(name);
  }
  // Added in the reverse of their names' order, so a list in order of creation would not pass for
  // a sorted one.
  sys.addById("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "ttyUSB1");
  sys.addById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
  sys.addById("usb-Arduino__www.arduino.cc__0043_7563331-if00", "ttyACM0");
  sys.addTty("ttyUSB0", true, {}, "FT232R USB UART");
  sys.addTty("ttyUSB1", true);
  sys.addTty("ttyACM0", true);
  // ttyS0 differs from ttyS1 only in being a console. ttyS2 has a device link but type 0, and
  // ttyS3 has type 4 but no link, so each is left out for a single reason.
  sys.addTty("ttyS0", true, "4");
  sys.addTty("ttyS1", true, "4");
  sys.addTty("ttyS2", true, "0");
  sys.addTty("ttyS3", false, "4");
  sys.addTty("ttyAMA0", true);
  sys.addTty("tty0", false);
  sys.addTty("tty1", false);
  sys.setConsole("tty0 ttyS0");
}

TEST(ListSerialDevices, UsbByIdFirstThenUnnamedAdaptersThenUartsWithHardware) {
  TFakeSystem sys;
  BuildMixedMachine(sys);
  const std::vector<TSerialDevice> devices = ListSerialDevicesIn(sys.roots());

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ttyACM0", "Arduino  www.arduino.cc  0043 7563331"},
      {"ttyUSB0", "FT232R USB UART"},  // the product name from sysfs wins
      {"ttyUSB1", "Prolific Technology Inc. USB-Serial Controller"},
      {"ttyUSB2", ""},
      {"ttyUSB10", ""},
      {"ttyAMA0", "built-in serial port"},
      {"ttyS1", "built-in serial port"},
  };
  ASSERT_EQ(devices.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devices[i].path, sys.node(expected[i].first));
    EXPECT_EQ(devices[i].description, expected[i].second);
  }
}

// What the list reads of the USB device behind a tty, whatever the depth of the tty's device
// below it and whichever of its files are there.
TEST(ListSerialDevices, UsbIdentityFromTheUsbDeviceAboveTheTty) {
  struct TCase {
    const char* what;
    const char* tty;
    std::optional<std::string> type;
    int depth;
    TFakeSystem::TUsbFiles files;
    TSerialDevice expected;  // path is the node's name
  };
  const TFakeSystem::TUsbFiles ftdi = {{"idVendor", "0403"},
                                       {"idProduct", "6001"},
                                       {"product", "FT232R USB UART"},
                                       {"manufacturer", "FTDI"},
                                       {"serial", "A50285BI"}};
  const TCase cases[] = {
      {"usb-serial port below the interface",
       "ttyUSB0",
       {},
       2,
       ftdi,
       {"ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI", "0403", "6001", "serial:A50285BI"}},
      {"ACM: the interface itself",
       "ttyACM0",
       {},
       1,
       {{"idVendor", "2341"},
        {"idProduct", "0043"},
        {"product", "Arduino Uno"},
        {"manufacturer", "Arduino (www.arduino.cc)"},
        {"serial", "7563331"}},
       {"ttyACM0", "Arduino Uno", "Arduino (www.arduino.cc)", "7563331", "2341", "0043",
        "serial:7563331"}},
      {"a chip without a serial number",
       "ttyUSB1",
       {},
       2,
       {{"idVendor", "1a86"}, {"idProduct", "7523"}, {"product", "USB Serial"}},
       {"ttyUSB1", "USB Serial", "", "", "1a86", "7523", "ttyUSB1"}},
      {"a tty four levels down still finds its device",
       "ttyUSB2",
       {},
       4,
       ftdi,
       {"ttyUSB2", "FT232R USB UART", "FTDI", "A50285BI", "0403", "6001", "serial:A50285BI"}},
      {"too far down: the walk stops before reaching unrelated ancestors",
       "ttyUSB3",
       {},
       6,
       ftdi,
       {"ttyUSB3", "", "", "", "", "", "ttyUSB3"}},
      {"a built-in UART has no USB device above it",
       "ttyS1",
       "4",
       1,
       {},
       {"ttyS1", "built-in serial port", "", "", "", "", "ttyS1"}},
      {"a product file on a folder that is no USB device is not read",
       "ttyAMA0",
       {},
       1,
       {{"product", "not a USB device"}},
       {"ttyAMA0", "built-in serial port", "", "", "", "", "ttyAMA0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeSystem sys;
    sys.addNode(c.tty);
    sys.addTtyBelow(c.tty, true, c.type, c.depth, c.files);
    const std::vector<TSerialDevice> devices = ListSerialDevicesIn(sys.roots());
    ASSERT_EQ(devices.size(), 1u);
    const TSerialDevice& d = devices[0];
    EXPECT_EQ(d.path, sys.node(c.expected.path));
    EXPECT_EQ(d.description, c.expected.description);
    EXPECT_EQ(d.manufacturer, c.expected.manufacturer);
    EXPECT_EQ(d.serialNumber, c.expected.serialNumber);
    EXPECT_EQ(d.vendorId, c.expected.vendorId);
    EXPECT_EQ(d.productId, c.expected.productId);
    // Without a serial number nothing names the adapter but its path.
    EXPECT_EQ(d.id,
              c.expected.id.rfind("serial:", 0) == 0 ? c.expected.id : sys.node(c.expected.id));
  }
}

// Any set of adapters, with any text in their sysfs files (spaces, punctuation, non-ASCII
// bytes, a trailing newline or not), each files' first line comes back as it is, each adapter
// on its own node and none taking another's identity.
TEST(ListSerialDevices, RandomAdaptersKeepTheirOwnIdentity) {
  std::mt19937_64 random(Seed("RandomAdaptersKeepTheirOwnIdentity"));
  const std::string alphabet = "abcXYZ019 _-.,:()/\xc3\xa9";
  auto text = [&](size_t most) {
    std::string t;
    const size_t length = random() % (most + 1);
    for (size_t i = 0; i < length; ++i)
      t += alphabet[random() % alphabet.size()];
    // Leading text is kept; trailing blanks are the file's line end.
    while (!t.empty() && t.back() == ' ')
      t.pop_back();
    return t;
  };
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TFakeSystem sys;
    const int count = 1 + static_cast<int>(random() % 6);
    std::vector<TSerialDevice> made;
    for (int i = 0; i < count; ++i) {
      const std::string name = (random() % 2 ? "ttyUSB" : "ttyACM") + std::to_string(i);
      TSerialDevice device{name, text(30), text(20), text(12), "", "", ""};
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04x", static_cast<unsigned>(random() % 0x10000));
      device.vendorId = ids;
      std::snprintf(ids, sizeof ids, "%04x", static_cast<unsigned>(random() % 0x10000));
      device.productId = ids;
      TFakeSystem::TUsbFiles files = {{"idVendor", device.vendorId},
                                      {"idProduct", device.productId}};
      // Each optional file is there or not; an empty one reads as absent.
      if (random() % 4 != 0)
        files.push_back({"product", device.description});
      else
        device.description.clear();
      if (random() % 4 != 0)
        files.push_back({"manufacturer", device.manufacturer});
      else
        device.manufacturer.clear();
      if (random() % 4 != 0)
        files.push_back({"serial", device.serialNumber});
      else
        device.serialNumber.clear();
      sys.addNode(name);
      sys.addTtyBelow(name, true, {}, 1 + static_cast<int>(random() % 3), files);
      made.push_back(device);
    }
    const std::vector<TSerialDevice> devices = ListSerialDevicesIn(sys.roots());
    ASSERT_EQ(devices.size(), made.size());
    for (const TSerialDevice& want : made) {
      SCOPED_TRACE(want.path);
      const auto found = std::find_if(devices.begin(), devices.end(), [&](const TSerialDevice& d) {
        return d.path == sys.node(want.path);
      });
      ASSERT_NE(found, devices.end());
      EXPECT_EQ(found->description, want.description);
      EXPECT_EQ(found->manufacturer, want.manufacturer);
      EXPECT_EQ(found->serialNumber, want.serialNumber);
      EXPECT_EQ(found->vendorId, want.vendorId);
      EXPECT_EQ(found->productId, want.productId);
    }
  }
}

TEST(ListSerialDevices, NeverListsTheConsoleOrALinkOutsideDev) {
  TFakeSystem sys;
  sys.addNode("ttyUSB0");
  sys.addNode("ttyUSB1");
  sys.addById("usb-FTDI_Console_Cable-if00-port0", "ttyUSB0");
  sys.addById("usb-Elsewhere-if00-port0", "../tmp/ttyUSB1");
  // ttyUSB0 has a by-id link as well, which must not bring the console back into the list.
  sys.setConsole("ttyUSB0");
  const std::vector<TSerialDevice> devices = ListSerialDevicesIn(sys.roots());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, sys.node("ttyUSB1"));  // found by its /dev name instead
}

TEST(ListSerialDevices, EmptyMachineListsNothing) {
  TFakeSystem sys;
  EXPECT_TRUE(ListSerialDevicesIn(sys.roots()).empty());
  // Roots that do not exist give an empty list, not an exception.
  EXPECT_TRUE(ListSerialDevicesIn({"/nonexistent/dev", "/nonexistent/sys"}).empty());
}

TEST(ListSerialDevices, ThisMachineListsNeitherItsConsoleNorMissingNodes) {
  // Where this file cannot be read, no names are collected and only the check that the nodes exist
  // still tells anything.
  std::ifstream active("/sys/class/tty/console/active");
  std::vector<std::string> consoles;
  for (std::string name; active >> name;)
    consoles.push_back("/dev/" + name);
  for (const TSerialDevice& device : ListSerialDevices()) {
    SCOPED_TRACE(device.path);
    EXPECT_TRUE(fs::exists(device.path));
    EXPECT_EQ(std::find(consoles.begin(), consoles.end(), device.path), consoles.end());
  }
}

TEST(DevicePathFor, EnvironmentNamesTheDeviceOfValidNamesOnly) {
  // Twenty digits is the longest number accepted; with one more the name is refused, although its
  // variable is set below.
  const std::string twentyDigits = "COM12345678901234567890";
  const std::string twentyOneDigits = "COM123456789012345678901";
  // Malformed names get variables too, so an empty result for them shows that the name was refused
  // and not that nothing was set.
  const TEnvVar vars[] = {
      {"KELMORA_COM7", "/dev/pts/77"},
      {"KELMORA_COM20", "/dev/ttyUSB9"},
      {"KELMORA_COM07", "/dev/pts/7"},
      {"KELMORA_COM0", "/dev/pts/0"},
      {"KELMORA_COM", "/dev/pts/1"},
      {"KELMORA_com7", "/dev/pts/2"},
      {"KELMORA_" + twentyDigits, "/dev/pts/20"},
      {"KELMORA_" + twentyOneDigits, "/dev/pts/21"},
  };
  const std::pair<std::string, std::string> cases[] = {
      {"COM7", "/dev/pts/77"},
      {"COM20", "/dev/ttyUSB9"},
      {twentyDigits, "/dev/pts/20"},
      {"COM07", ""},  // leading zero
      {"COM0", ""},
      {"COM", ""},
      {"com7", ""},
      {twentyOneDigits, ""},
      {"COM7 ", ""},
      {" COM7", ""},
      {"COM-7", ""},
      {"COM+7", ""},
      {"LPT7", ""},
      {"", ""},
  };
  // With no devices to fall back on, a path can only come from the environment.
  TFakeSystem empty;
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DevicePathIn(name, empty.roots()), path);
  }
  EXPECT_EQ(DevicePathFor("COM7"), "/dev/pts/77");
}

TEST(DevicePathFor, WithoutEnvironmentTheNthListedDevice) {
  TFakeSystem sys;
  BuildMixedMachine(sys);
  // A variable set to nothing counts as unset, so COM1 is still the first device listed.
  const TEnvVar emptyIsUnset("KELMORA_COM1", "");
  // The override hides the second device, ttyUSB0, without shifting the others: COM3 remains the
  // third, ttyUSB1.
  const TEnvVar override2("KELMORA_COM2", "/dev/pts/42");
  EXPECT_EQ(DevicePathIn("COM1", sys.roots()), sys.node("ttyACM0"));
  EXPECT_EQ(DevicePathIn("COM2", sys.roots()), "/dev/pts/42");
  EXPECT_EQ(DevicePathIn("COM3", sys.roots()), sys.node("ttyUSB1"));
  EXPECT_EQ(DevicePathIn("COM7", sys.roots()), sys.node("ttyS1"));
  // The machine lists seven devices, so COM7 is the last and COM8 has none.
  EXPECT_EQ(DevicePathIn("COM8", sys.roots()), "");
  // A valid name with no variable here, and a number far beyond the list: the answer is empty, not
  // a device reached by a wrapped index.
  EXPECT_EQ(DevicePathIn("COM12345678901234567890", sys.roots()), "");
}

// The id a binding keeps: the serial number, told apart by interface on a chip with several
// ports; without one the by-id link, else the path.
TEST(ListSerialDevices, EachAdapterHasTheIdABindingKeeps) {
  TFakeSystem sys;
  const TFakeSystem::TUsbFiles dual = {
      {"idVendor", "0403"}, {"idProduct", "6010"}, {"serial", "D333"}};
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"})
    sys.addNode(name);
  sys.addTtyBelow("ttyUSB0", true, {}, 2, dual);
  sys.setInterface("ttyUSB0", "00");
  sys.addTtyBelow("ttyUSB1", true, {}, 2, dual);
  sys.setInterface("ttyUSB1", "01");
  sys.addTtyBelow("ttyUSB2", true, {}, 2, {{"idVendor", "1a86"}, {"idProduct", "7523"}});
  sys.addById("usb-1a86_USB_Serial-if00-port0", "ttyUSB2");
  sys.addTtyBelow("ttyUSB3", true, {}, 2, {{"idVendor", "067b"}, {"idProduct", "2303"}});
  std::map<std::string, std::string> ids;
  for (const TSerialDevice& d : ListSerialDevicesIn(sys.roots()))
    ids[d.path] = d.id;
  EXPECT_EQ(ids[sys.node("ttyUSB0")], "serial:D333");
  EXPECT_EQ(ids[sys.node("ttyUSB1")], "serial:D333:if01");
  EXPECT_EQ(ids[sys.node("ttyUSB2")], sys.node("serial/by-id/usb-1a86_USB_Serial-if00-port0"));
  EXPECT_EQ(ids[sys.node("ttyUSB3")], sys.node("ttyUSB3"));
}

// Two FTDI adapters (serial numbers A111 and B222), one without a serial number, a built-in
// UART. Unbound, COM1 to COM4 are ttyUSB2, ttyUSB1, ttyUSB0 and ttyS1 (by-id order).
void BuildBindingMachine(TFakeSystem& sys) {
  auto ftdi = [](const std::string& serial) {
    return TFakeSystem::TUsbFiles{{"idVendor", "0403"},
                                  {"idProduct", "6001"},
                                  {"product", "FT232R USB UART"},
                                  {"serial", serial}};
  };
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyS1"})
    sys.addNode(name);
  sys.addTtyBelow("ttyUSB0", true, {}, 2, ftdi("B222"));
  sys.addTtyBelow("ttyUSB1", true, {}, 2, ftdi("A111"));
  sys.addTtyBelow("ttyUSB2", true, {}, 2, {{"idVendor", "1a86"}, {"idProduct", "7523"}});
  sys.addById("usb-FTDI_FT232R_USB_UART_B222-if00-port0", "ttyUSB0");
  sys.addById("usb-FTDI_FT232R_USB_UART_A111-if00-port0", "ttyUSB1");
  sys.addById("usb-1a86_USB_Serial-if00-port0", "ttyUSB2");
  sys.addTty("ttyS1", true, "4");
}

// The bound name is its adapter or nothing; the other names share out the rest in order.
TEST(DevicePathFor, ABoundNameIsItsAdapterOrNothing) {
  TFakeSystem sys;
  BuildBindingMachine(sys);
  const std::string byId = sys.node("serial/by-id/usb-1a86_USB_Serial-if00-port0");
  struct TCase {
    TPortBinding binding;
    std::vector<std::string> expected;  // COM1 to COM5, node names; "" for none
    std::string unplugged;              // UnpluggedLine of the bound name
  };
  const TCase cases[] = {
      {{}, {"ttyUSB2", "ttyUSB1", "ttyUSB0", "ttyS1", ""}, ""},
      {{0, "serial:B222"}, {"ttyUSB2", "ttyUSB1", "ttyUSB0", "ttyS1", ""}, ""},
      {{1, ""}, {"ttyUSB2", "ttyUSB1", "ttyUSB0", "ttyS1", ""}, ""},
      {{1, "serial:B222"}, {"ttyUSB0", "ttyUSB2", "ttyUSB1", "ttyS1", ""}, ""},
      {{3, "serial:A111"}, {"ttyUSB2", "ttyUSB0", "ttyUSB1", "ttyS1", ""}, ""},
      {{5, "serial:A111"}, {"ttyUSB2", "ttyUSB0", "ttyS1", "", "ttyUSB1"}, ""},
      {{2, "serial:NOPE"},
       {"ttyUSB2", "", "ttyUSB1", "ttyUSB0", "ttyS1"},
       "COM2: bound to serial NOPE, not plugged in"},
      {{4, "serial:A111:if01"},
       {"ttyUSB2", "ttyUSB1", "ttyUSB0", "", "ttyS1"},
       "COM4: bound to serial A111:if01, not plugged in"},
      {{1, byId}, {"ttyUSB2", "ttyUSB1", "ttyUSB0", "ttyS1", ""}, ""},
      {{1, byId + "-gone"},
       {"", "ttyUSB2", "ttyUSB1", "ttyUSB0", "ttyS1"},
       "COM1: bound to " + byId + "-gone, not plugged in"},
      {{2, sys.node("ttyS1")}, {"ttyUSB2", "ttyS1", "ttyUSB1", "ttyUSB0", ""}, ""},
      // A path typed in names the device there, whatever its id.
      {{2, sys.node("ttyUSB0")}, {"ttyUSB2", "ttyUSB0", "ttyUSB1", "ttyS1", ""}, ""},
  };
  const std::vector<TSerialDevice> devices = ListSerialDevicesIn(sys.roots());
  for (const TCase& c : cases) {
    SCOPED_TRACE("COM" + std::to_string(c.binding.number) + " " + c.binding.deviceId);
    for (size_t n = 1; n <= c.expected.size(); ++n) {
      SCOPED_TRACE(n);
      const std::string name = "COM" + std::to_string(n);
      const std::string want = c.expected[n - 1].empty() ? "" : sys.node(c.expected[n - 1]);
      EXPECT_EQ(DevicePathIn(name, sys.roots(), c.binding), want);
      EXPECT_EQ(ComDevice(name, devices, c.binding).path.empty(), want.empty());
    }
    const std::string bound = "COM" + std::to_string(c.binding.number);
    EXPECT_EQ(UnpluggedLine(bound, devices, c.binding), c.unplugged);
  }

  // KELMORA_COM<n> wins over the binding, and the name is not reported out.
  const TEnvVar override2("KELMORA_COM2", "/dev/pts/42");
  const TPortBinding absent{2, "serial:NOPE"};
  EXPECT_EQ(DevicePathIn("COM2", sys.roots(), absent), "/dev/pts/42");
  EXPECT_EQ(UnpluggedLine("COM2", devices, absent), "");
  EXPECT_EQ(DevicePathIn("COM2", sys.roots(), {2, "serial:B222"}), "/dev/pts/42");
}

// Any set of adapters plugged in any order (their ttyUSB numbers in the order they came; udev
// there to name them or not), with a name bound to any of them or to one that is out: the
// bound name is that adapter or nothing, never another; every adapter has one name at most;
// the unbound names give the rest of the list in its order.
TEST(DevicePathFor, ABoundNameFollowsItsAdapterThroughAnyPlugging) {
  std::mt19937_64 random(Seed("ABoundNameFollowsItsAdapterThroughAnyPlugging"));
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TFakeSystem sys;
    const bool udev = random() % 3 != 0;
    // The pool: adapters with a serial number, or (named by udev only) without one.
    const int pool = 1 + static_cast<int>(random() % 6);
    std::vector<std::string> serials;
    for (int i = 0; i < pool; ++i)
      serials.push_back(random() % 4 != 0
                            ? "S" + std::to_string(random() % 100000) + "x" + std::to_string(i)
                            : "");
    std::vector<int> order(static_cast<size_t>(pool));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    order.resize(random() % (order.size() + 1));  // those plugged in, in the order they came
    std::map<int, std::string> nodeOf;            // pool index -> its node's name
    for (size_t k = 0; k < order.size(); ++k) {
      const int a = order[k];
      const std::string node = "ttyUSB" + std::to_string(k);
      nodeOf[a] = node;
      sys.addNode(node);
      TFakeSystem::TUsbFiles files = {{"idVendor", "0403"}, {"idProduct", "6001"}};
      if (!serials[a].empty())
        files.push_back({"serial", serials[a]});
      sys.addTtyBelow(node, true, {}, 1 + static_cast<int>(random() % 3), files);
      if (udev)
        sys.addById("usb-FTDI_Adapter" + std::to_string(a) + "_" + serials[a] + "-if00-port0",
                    node);
    }
    const bool uart = random() % 2 == 0;
    if (uart) {
      sys.addNode("ttyS1");
      sys.addTty("ttyS1", true, "4");
    }
    // The binding: an adapter of the pool that has an identity of its own, plugged in or not.
    const int target = static_cast<int>(random() % static_cast<uint64_t>(pool));
    if (serials[target].empty() && !udev)
      continue;  // only its path would name it: bound to the path, as the table shows
    const std::string id =
        !serials[target].empty()
            ? "serial:" + serials[target]
            : sys.node("serial/by-id/usb-FTDI_Adapter" + std::to_string(target) + "_-if00-port0");
    const TPortBinding binding{1 + static_cast<int>(random() % kNamesTried), id};
    SCOPED_TRACE("COM" + std::to_string(binding.number) + " bound to " + id);

    const std::vector<TSerialDevice> devices = ListSerialDevicesIn(sys.roots());
    const std::string want = nodeOf.count(target) != 0 ? sys.node(nodeOf[target]) : "";
    const std::string bound = "COM" + std::to_string(binding.number);
    EXPECT_EQ(DevicePathIn(bound, sys.roots(), binding), want);
    EXPECT_EQ(UnpluggedLine(bound, devices, binding).empty(), !want.empty());
    std::vector<std::string> rest;  // the list without the bound adapter, in its order
    for (const TSerialDevice& d : devices) {
      if (d.path != want)
        rest.push_back(d.path);
    }
    size_t next = 0;
    for (int n = 1; n <= kNamesTried; ++n) {
      if (n == binding.number)
        continue;
      const std::string name = "COM" + std::to_string(n);
      EXPECT_EQ(DevicePathIn(name, sys.roots(), binding), next < rest.size() ? rest[next] : "")
          << name;
      ++next;
    }
  }
}

}  // namespace
