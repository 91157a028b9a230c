// The far end of a pseudo-terminal line as a device would be: everything that arrives at the
// master, read on a thread of its own so the line never fills, except while it stalls (a
// device that stopped reading).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TFarEnd {
 public:
  explicit TFarEnd(int master);
  ~TFarEnd();
  TFarEnd(const TFarEnd&) = delete;
  TFarEnd& operator=(const TFarEnd&) = delete;

  // What arrived, once `count` bytes have or `timeoutMs` has passed, and then quiet for a moment
  // (so that a byte too many shows too); taken, so the next call starts empty.
  std::vector<uint8_t> Take(size_t count, int timeoutMs = 3000);
  // What arrived so far, left in place.
  std::vector<uint8_t> Got();
  // Stops reading (true) or reads again (false).
  void Stall(bool on) { stalled_ = on; }

 private:
  size_t Size();
  void Run();

  int master_;
  std::mutex mutex_;
  std::vector<uint8_t> got_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  std::thread reader_;
};
