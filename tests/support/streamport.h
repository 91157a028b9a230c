// A line in real time: the test feeds bytes and line faults from its own thread, and the port
// serves the receive thread as the termios port does under the component's read time-outs
// (1 ms between bytes, 10 ms a byte plus 10 ms in all): a read takes what has arrived, and one
// that asked for more waits for it, until a byte interval passes quietly once one came, or the
// total runs out. Each byte keeps the time it arrived, so a test can tell how long it waited.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "comport.h"

class TStreamPort : public IComPort {
 public:
  using TClock = std::chrono::steady_clock;

  // The device sends `bytes`; they arrive now.
  void Feed(const std::vector<uint8_t>& bytes);
  // A break or a line error (CE_* in `errors`) arrives between the bytes fed.
  void Fault(uint32_t event, uint32_t errors);
  // The arrival times of all bytes fed so far, in order.
  std::vector<TClock::time_point> Arrivals() const;
  int Reads() const;

  bool GetState(TDcb&) override { return true; }
  bool SetState(const TDcb&) override { return true; }
  bool Setup(uint32_t, uint32_t) override { return true; }
  bool SetMask(uint32_t) override { return true; }
  bool SetTimeouts(const TCommTimeouts&) override { return true; }
  TIoStart WaitEvent(uint32_t& mask) override;
  bool WaitEventResult(uint32_t& mask) override;
  bool ClearError(uint32_t& errors, uint32_t& inQueue) override;
  bool Queued(uint32_t& inQueue) override;
  TIoStart Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
  bool ReadResult(uint32_t& got) override;
  TIoStart Write(const uint8_t*, uint32_t, uint32_t&) override { return TIoStart::Failed; }
  TWriteWait WaitWrite(uint32_t) override { return TWriteWait::Failed; }
  bool WriteResult(uint32_t&) override { return false; }
  bool SendHeld() override { return false; }
  void EndWriteWaits() override {}
  void Pause(uint32_t ms) override;
  void Close() override;

 private:
  // Moves arrived bytes into the pending read; true when any moved.
  bool Take();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<uint8_t> queue_;
  std::vector<TClock::time_point> arrivals_;
  uint32_t events_ = 0;
  uint32_t errors_ = 0;
  bool closed_ = false;
  int reads_ = 0;
  uint8_t* buffer_ = nullptr;
  uint32_t wanted_ = 0;
  uint32_t got_ = 0;
  TClock::time_point start_{};
};
