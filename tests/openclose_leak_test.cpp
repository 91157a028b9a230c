// Opening and closing a port over and over, with a byte each way in every cycle, leaves the
// process with the descriptors and threads it started with and resident memory flat.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Lintrex.h"
#include "notifyrecorder.h"
#include "procstats.h"
#include "ptypair.h"
#include "qtmain.h"

namespace {

constexpr int kWarmUpCycles = 100;
constexpr int kCycles = 1000;

class OpenCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBoxes();
    lx.setBaudrate(TLintrex::BR57600);
    lx.setBytesize(TLintrex::EIGHT);
    lx.setParity(TLintrex::NONEP);
  }
  void TearDown() override { ClearBoxes(); }

  // One cycle: open, a byte out to the peer and one in from it, close. False on any failure.
  bool Cycle(int n) {
    const auto value = static_cast<uint8_t>(n);
    lx.Setconnect(true);
    if (!lx.connect())
      return false;
    bool ok = lx.sendbyte(value) && pty.read(1, 3000) == std::vector<uint8_t>{value};
    pty.write({static_cast<uint8_t>(~value)});
    ok = ok && ProcessEventsUntil(
                   [&] {
                     unsigned char buffer[TLintrex::kRingSize];
                     int count = 0;
                     return lx.readcmd(buffer, count) && count == 1 &&
                            buffer[0] == static_cast<uint8_t>(~value);
                   },
                   3000);
    lx.Setconnect(false);
    // The boxes and the notifications a cycle leaves behind belong to the test, not the port.
    QCoreApplication::processEvents();
    owner.notes.clear();
    ClearBoxes();
    return ok && !lx.connect();
  }

  TPtyPair pty;
  TComEnv env{1, pty.slavePath()};
  TNotifyRecorder owner;
  TLintrex lx{&owner};
};

TEST_F(OpenCloseTest, ManyCyclesLeaveDescriptorsThreadsAndMemoryWhereTheyWere) {
  const int fds0 = OpenDescriptors();
  int n = 0;
  for (; n < kWarmUpCycles; ++n)
    ASSERT_TRUE(Cycle(n)) << "cycle " << n;
  // Counted after the warm-up: ThreadSanitizer starts a helper thread of its own with the
  // first thread the process creates.
  const int threadsWarm = Threads();
  const int64_t rssWarm = ResidentBytes();
  for (; n < kCycles; ++n)
    ASSERT_TRUE(Cycle(n)) << "cycle " << n;
  EXPECT_EQ(OpenDescriptors(), fds0);
  EXPECT_EQ(Threads(), threadsWarm);
  const int64_t growth = ResidentBytes() - rssWarm;
  RecordProperty("resident_growth", std::to_string(growth));
  // The sanitizers hold freed memory back for a while, so the figure only counts without them.
  if (!kSanitized) {
    EXPECT_LT(growth, 2 << 20) << "resident memory grew by " << growth << " bytes";
  }
}

}  // namespace
