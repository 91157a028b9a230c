// The port list programs get from the library: which names stand for a device, with its path,
// in the order of the names; a null port and copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Lintrex.h"
#include "lintrexportinfo.h"
#include "ptypair.h"
#include "qtmain.h"
#include "seed.h"

namespace {

// Every port name set for the life of the object, so that this machine's own devices take no
// part: names in `present` to a pseudo-terminal each, the others to a path where nothing is.
class TAllNames {
 public:
  explicit TAllNames(const std::vector<bool>& present) {
    for (int n = 1; n <= TLintrex::kPortCount; ++n) {
      std::string path = "/nonexistent/ttyKELMORA" + std::to_string(n);
      if (present[static_cast<size_t>(n - 1)]) {
        ptys_.push_back(std::make_unique<TPtyPair>());
        path = ptys_.back()->slavePath();
      }
      paths_.push_back(path);
      setenv(("KELMORA_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
    }
  }
  ~TAllNames() {
    for (int n = 1; n <= TLintrex::kPortCount; ++n)
      unsetenv(("KELMORA_COM" + std::to_string(n)).c_str());
  }
  TAllNames(const TAllNames&) = delete;
  TAllNames& operator=(const TAllNames&) = delete;

  const std::string& path(int n) const { return paths_[static_cast<size_t>(n - 1)]; }

 private:
  std::vector<std::unique_ptr<TPtyPair>> ptys_;
  std::vector<std::string> paths_;
};

TEST(AvailablePorts, ExactlyTheNamesThatStandForADeviceInTheirOrder) {
  std::mt19937_64 random(Seed("ExactlyTheNamesThatStandForADeviceInTheirOrder"));
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<bool> present(TLintrex::kPortCount);
    // Some trials with none or all present.
    const int mode = trial % 10;
    for (auto&& p : present)
      p = mode == 0 ? false : mode == 1 ? true : random() % 3 == 0;
    TAllNames names(present);
    const QList<TLintrexPortInfo> ports = TLintrexPortInfo::availablePorts();
    qsizetype at = 0;
    for (int n = 1; n <= TLintrex::kPortCount; ++n) {
      if (!present[static_cast<size_t>(n - 1)])
        continue;
      SCOPED_TRACE("COM" + std::to_string(n));
      ASSERT_LT(at, ports.size());
      const TLintrexPortInfo& port = ports[at++];
      EXPECT_FALSE(port.isNull());
      EXPECT_EQ(port.portName(), QString("COM%1").arg(n));
      EXPECT_EQ(port.systemLocation().toStdString(), names.path(n));
      // A pseudo-terminal is no USB device.
      EXPECT_EQ(port.serialNumber(), QString());
      EXPECT_FALSE(port.hasVendorIdentifier());
      EXPECT_FALSE(port.hasProductIdentifier());
      EXPECT_EQ(port.vendorIdentifier(), 0);
    }
    EXPECT_EQ(at, ports.size()) << "a name without a device is listed";
  }
}

TEST(AvailablePorts, NullPortAndCopies) {
  const TLintrexPortInfo none;
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(none.portName(), QString());
  EXPECT_EQ(none.systemLocation(), QString());
  EXPECT_EQ(none.description(), QString());
  EXPECT_EQ(none.manufacturer(), QString());
  EXPECT_FALSE(none.hasVendorIdentifier());
  EXPECT_EQ(none.productIdentifier(), 0);

  std::vector<bool> present(TLintrex::kPortCount, false);
  present[4] = true;
  TAllNames names(present);
  const QList<TLintrexPortInfo> ports = TLintrexPortInfo::availablePorts();
  ASSERT_EQ(ports.size(), 1);
  TLintrexPortInfo copy(ports[0]);
  TLintrexPortInfo assigned;
  assigned = copy;
  for (const TLintrexPortInfo* port : {&copy, &assigned}) {
    EXPECT_EQ(port->portName(), "COM5");
    EXPECT_EQ(port->systemLocation().toStdString(), names.path(5));
  }
  assigned = none;
  EXPECT_TRUE(assigned.isNull());
  EXPECT_FALSE(copy.isNull());
}

}  // namespace
