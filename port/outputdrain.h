// When the close stops waiting for the line to send what the driver still holds. Only the
// decision lives here: the caller polls the driver's output count and the clock.
#pragma once

#include <chrono>
#include <cstdint>

class TOutputDrain {
 public:
  using TClock = std::chrono::steady_clock;
  enum class TStep { Sent, Wait, Stalled, OutOfTime };

  // The driver's count leaves out the bytes already handed to the hardware, and on a line that
  // moves it can stand still while they go out: a 16550 refills its 16-byte FIFO only once it
  // is empty, a USB adapter takes a 64-byte packet at a time. So much is allowed for ahead of
  // the count; a shorter look would throw away bytes that were on their way out.
  static constexpr uint32_t kAheadChars = 64;
  // The whole wait: the time the queued bytes and those ahead of them take, plus kMargin, and
  // never longer than kCap.
  static constexpr std::chrono::milliseconds kMargin{20};
  static constexpr std::chrono::milliseconds kCap{500};
  // A count that has not fallen for kAheadChars characters plus kStallMargin: the line stalled,
  // and the wait ends at once.
  static constexpr std::chrono::milliseconds kStallMargin{30};

  // `charTime` is one character on the line, `queued` the driver's count at the start.
  TOutputDrain(TClock::duration charTime, uint32_t queued, TClock::time_point now);

  // The next look at the driver's count: Sent once it is empty, Stalled once it stood still
  // for the stall time, OutOfTime at the end of the whole wait, Wait otherwise.
  TStep Look(uint32_t queued, TClock::time_point now);

 private:
  TClock::duration stallTime_;
  TClock::time_point deadline_;
  uint32_t least_;
  TClock::time_point fell_;
};
