// The reads of the termios port as the first platform's port has them: what the driver has
// queued is taken ahead of the reads into a buffer of its own, with the line's marks (PARMRK)
// taken out, and each read is served from it under the device control block's read time-outs
// (a total from its start, an interval between bytes, or at once). Receive thread only; the
// caller holds the port's shared lock, so the descriptors stay open.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "comport.h"
#include "linemarks.h"

class TTermiosRead {
 public:
  enum class TStep { Progress, Nothing, Failed };
  // Room for all the line discipline holds (4096 bytes), so that one pass takes what is queued.
  static constexpr uint32_t kRoom = 8192;

  // Takes what the driver has queued on `fd`, without blocking. Progress when bytes came from
  // the driver (they may all have been marks); Failed, with the error kept, when the device
  // failed or hung up.
  TStep Fill(int fd);
  // The data bytes taken from the driver and not yet read.
  uint32_t Buffered() const { return count_; }
  bool HasRoom() const { return count_ < kRoom; }
  // The data bytes ready for reading: those taken, and those the driver still holds on `fd`.
  uint32_t Queued(int fd);
  // The line events of the marks found and not yet reported, and more from elsewhere.
  uint32_t Events() const { return events_; }
  void AddEvents(uint32_t events) { events_ |= events; }
  void ClearEvents() { events_ = 0; }
  // The error flags of the marks found since the last call.
  uint32_t TakeErrors();

  // Starts a read of up to `count` bytes into `buffer` under `timeouts`: Completed with `got`
  // when the bytes are there or the time-outs say to return at once, Pending otherwise.
  TIoStart Start(int fd, uint8_t* buffer, uint32_t count, const TCommTimeouts& timeouts,
                 uint32_t& got);
  // Forgets a read still pending.
  void Forget() { pending_ = false; }
  // True once, for the pending read that Finish is to end.
  bool TakePending() { return std::exchange(pending_, false); }
  // Blocks until the pending read ends by its count or its time-outs, or `wake` (the close)
  // ends it; true with `got` the bytes read, false if it failed. Bytes already read when the
  // device went away are still delivered; the next call reports the failure.
  bool Finish(int fd, int wake, const std::atomic<bool>& closed, uint32_t& got);

 private:
  using TClock = std::chrono::steady_clock;
  // Moves bytes from the buffer into the pending read's.
  void Take();
  // Reads what is queued into the pending read's buffer without blocking.
  TStep ReadQueued(int fd);

  TLineMarks marks_;
  uint8_t raw_[kRoom];
  uint8_t input_[kRoom + 1];
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  uint32_t events_ = 0;  // line events found in the marks, for the next wait
  uint32_t errors_ = 0;  // their error flags, for the next ClearError

  uint8_t* buffer_ = nullptr;
  uint32_t wanted_ = 0;
  uint32_t got_ = 0;
  TCommTimeouts timeouts_{};
  TClock::time_point start_{};
  TClock::time_point last_{};
  bool pending_ = false;
};
