// Port names to devices: the environment override, name validation, and the order of the
// device list on a made-up /dev and /sys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "portscan.h"

namespace {

namespace fs = std::filesystem;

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
  // type file; `product` is the name of the USB device the tty hangs off.
  void addTty(const std::string& name, bool hardware, std::optional<std::string> type = {},
              std::optional<std::string> product = {}) {
    const fs::path classDir = root_ / "sys/class/tty" / name;
    fs::create_directories(classDir);
    if (type)
      Write(classDir / "type", *type + "\n");
    // The class entry and its type file stay, so a tty can have a chip type and still no device
    // behind it.
    if (!hardware)
      return;
    // The tty's name is part of the path, so each one has its own product file. That file lies two
    // levels above the directory the device link leads to, and a reader has to climb from there to
    // find it.
    const fs::path usbDevice = root_ / "sys/devices/usb1/1-1" / name;
    const fs::path device = usbDevice / "1-1:1.0" / name;
    fs::create_directories(device);
    if (product)
      Write(usbDevice / "product", *product + "\n");
    fs::create_directory_symlink(device, classDir / "device");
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

  // The first three follow their link names: Arduino, FTDI, Prolific. Without a product file the
  // description is the link name less "usb-" and the interface suffix, each underscore turned into
  // a space, so a double one gives two. ttyUSB10 comes after ttyUSB2 because numbers are compared,
  // not text.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ttyACM0", "Arduino  www.arduino.cc  0043 7563331"},
      {"ttyUSB0", "FT232R USB UART"},  // the product name from sysfs wins
      {"ttyUSB1", "Prolific Technology Inc. USB-Serial Controller"},
      {"ttyUSB2", ""},
      {"ttyUSB10", ""},
      {"ttyAMA0", ""},
      {"ttyS1", ""},
  };
  // Stops the test on a wrong count, since the loop indexes devices by the expected size.
  ASSERT_EQ(devices.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devices[i].path, sys.node(expected[i].first));
    EXPECT_EQ(devices[i].description, expected[i].second);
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

}  // namespace
