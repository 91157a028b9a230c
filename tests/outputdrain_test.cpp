// The close's wait for the line to send what the driver holds, against simulated drivers: the
// count falls a FIFO load or a USB packet at a time, or stands still on a stalled line.
#include "outputdrain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;
using TClock = TOutputDrain::TClock;
using TStep = TOutputDrain::TStep;

struct TDrainCase {
  std::string name;
  uint32_t baud;
  uint32_t queued;  // the driver's count when the close starts
  uint32_t load;    // bytes the hardware takes at once, when it has sent the last
  std::optional<TClock::duration> stallsAt;  // the line stops taking bytes from then on
  TStep expected;
  TClock::duration within;  // the verdict comes before this
};

void PrintTo(const TDrainCase& c, std::ostream* os) {
  *os << c.name;
}

// One character is ten bits: start, eight data bits, stop.
TClock::duration CharTime(uint32_t baud) {
  return std::chrono::microseconds(10'000'000 / baud);
}

class DrainCase : public ::testing::TestWithParam<TDrainCase> {};

TEST_P(DrainCase, EndsAsTheLineBehaves) {
  const TDrainCase& c = GetParam();
  const TClock::duration ch = CharTime(c.baud);
  const TClock::time_point start{};
  // The hardware was just loaded: the count falls only once that load has gone out.
  const auto count = [&](TClock::duration t) -> uint32_t {
    if (c.stallsAt && t > *c.stallsAt)
      t = *c.stallsAt;
    const uint64_t loads = static_cast<uint64_t>(t / (ch * c.load));
    return loads * c.load >= c.queued ? 0 : c.queued - static_cast<uint32_t>(loads * c.load);
  };
  TOutputDrain drain(ch, c.queued, start);
  TClock::duration t{};
  TStep step = TStep::Wait;
  for (; t < 10s; t += 2ms) {  // the port looks every 2 ms
    step = drain.Look(count(t), start + t);
    if (step != TStep::Wait)
      break;
  }
  EXPECT_EQ(step, c.expected) << "after " << std::chrono::duration<double, std::milli>(t).count()
                              << " ms";
  EXPECT_LT(t, c.within);
}

const TClock::duration kSlow = 1h;  // no bound of its own: the verdict alone matters

INSTANTIATE_TEST_SUITE_P(
    Lines, DrainCase,
    ::testing::Values(
        // Lines that move are waited for, however their count falls.
        TDrainCase{"OneByte9600", 9600, 1, 1, std::nullopt, TStep::Sent, kSlow},
        TDrainCase{"Uart16550At2400", 2400, 100, 16, std::nullopt, TStep::Sent, kSlow},
        TDrainCase{"Uart16550At9600", 9600, 255, 16, std::nullopt, TStep::Sent, kSlow},
        TDrainCase{"UsbPacketsAt9600", 9600, 300, 64, std::nullopt, TStep::Sent, kSlow},
        TDrainCase{"UsbPacketsAt2400", 2400, 60, 64, std::nullopt, TStep::Sent, kSlow},
        TDrainCase{"UsbPacketsAt57600", 57600, 1000, 64, std::nullopt, TStep::Sent, kSlow},
        // More than the cap allows at the rate: the wait ends at the cap.
        TDrainCase{"MoreThanTheCapAt2400", 2400, 4096, 16, std::nullopt, TStep::OutOfTime,
                   TOutputDrain::kCap + 3ms},
        // A stalled line is seen after 64 characters and 30 ms, long before the cap.
        TDrainCase{"StalledAtOnceAt9600", 9600, 4000, 16, 0ms, TStep::Stalled, 100ms},
        TDrainCase{"StalledMidwayAt9600", 9600, 4000, 16, 200ms, TStep::Stalled, 305ms},
        TDrainCase{"StalledAtOnceAt57600", 57600, 4000, 64, 0ms, TStep::Stalled, 45ms},
        TDrainCase{"StalledAtOnceAt2400", 2400, 4000, 16, 0ms, TStep::Stalled, 305ms},
        // A few stalled bytes: the time they and the hardware's load would take is over first.
        TDrainCase{"OneStalledByteAt9600", 9600, 1, 1, 0ms, TStep::OutOfTime, 100ms}),
    [](const ::testing::TestParamInfo<TDrainCase>& p) { return p.param.name; });

}  // namespace
