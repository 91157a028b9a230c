/*
 * Judges from successive driver counts whether to keep waiting, against a fixed deadline and a
 * stall timer that restarts at each new low.
 */
#include "outputdrain.h"

#include <algorithm>

// With 1 ms characters and 100 queued, the stall time is 94 ms and the deadline 184 ms away.
TOutputDrain::TOutputDrain(TClock::duration charTime, uint32_t queued, TClock::time_point now)
    : stallTime_(charTime * kAheadChars + kStallMargin),
      deadline_(now + std::min<TClock::duration>(
                          charTime * (uint64_t{queued} + kAheadChars) + kMargin, kCap)),
      least_(queued),
      fell_(now) {}

TOutputDrain::TStep TOutputDrain::Look(uint32_t queued, TClock::time_point now) {
  if (queued == 0)
    return TStep::Sent;
  if (queued < least_) {
    least_ = queued;
    fell_ = now;
  }
  if (now >= deadline_)
    return TStep::OutOfTime;
  if (now - fell_ >= stallTime_)
    return TStep::Stalled;
  return TStep::Wait;
}
