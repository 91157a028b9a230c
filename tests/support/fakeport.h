// A scripted port: each call takes the next step that the test queued for it, so every branch
// of the receive and transmit threads runs deterministically. When a script runs out, a wait
// blocks as an idle line does, until the port is closed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "comport.h"

class TFakePort : public IComPort {
 public:
  struct WaitStep {
    TIoStart start = TIoStart::Pending;
    bool completes = true;  // for Pending: whether WaitEventResult succeeds
    uint32_t mask = EV_RXCHAR;
  };
  struct ClearStep {
    uint32_t errors = 0;
    uint32_t inQueue = 0;
  };
  struct ReadStep {
    TIoStart start = TIoStart::Completed;
    std::vector<uint8_t> data;  // the bytes the read brings (its count)
    bool completes = true;      // for Pending: whether ReadResult succeeds
  };
  struct WriteStep {
    TIoStart start = TIoStart::Completed;
    uint32_t written = 0;  // count reported at once (Completed) or by WriteResult
    TWriteWait wait = TWriteWait::Completed;
    bool blockUntilReleased = false;  // WaitWrite holds until Release() or the time limit
    int error = 0;                    // the errno a refused write or failed wait leaves
  };

  void ScriptWait(WaitStep step);
  void ScriptClear(ClearStep step);
  void ScriptRead(ReadStep step);
  // What Queued reports, one value a call; 0 once the script is used up.
  void ScriptQueued(uint32_t count);
  void ScriptWrite(WriteStep step);
  // Ends a WaitWrite that holds.
  void Release();

  // What the threads asked for.
  std::vector<uint32_t> ReadCounts() const;
  std::vector<std::vector<uint8_t>> Writes() const;
  int WaitCalls() const;
  int PauseCalls() const;
  bool WaitingForEvent() const;  // a WaitEventResult blocks on an empty script
  bool Closed() const;
  TDcb LastState() const;
  uint32_t LastMask() const;
  TCommTimeouts LastTimeouts() const;

  bool GetState(TDcb& dcb) override;
  bool SetState(const TDcb& dcb) override;
  bool Setup(uint32_t inQueue, uint32_t outQueue) override;
  bool SetMask(uint32_t mask) override;
  bool SetTimeouts(const TCommTimeouts& timeouts) override;
  TIoStart WaitEvent(uint32_t& mask) override;
  bool WaitEventResult(uint32_t& mask) override;
  bool ClearError(uint32_t& errors, uint32_t& inQueue) override;
  bool Queued(uint32_t& inQueue) override;
  TIoStart Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
  bool ReadResult(uint32_t& got) override;
  TIoStart Write(const uint8_t* buffer, uint32_t length, uint32_t& written) override;
  TWriteWait WaitWrite(uint32_t timeoutMs) override;
  bool WriteResult(uint32_t& written) override;
  // Nothing is held: a scripted write's rest is its script's business.
  bool SendHeld() override { return false; }
  // Ends a WaitWrite that holds, and every later one, with Failed, as a real port does.
  void EndWriteWaits() override;
  void Pause(uint32_t ms) override;
  void Close() override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<WaitStep> waits_;
  std::deque<ClearStep> clears_;
  std::deque<ReadStep> reads_;
  std::deque<uint32_t> queued_;
  std::deque<WriteStep> writes_;
  WaitStep currentWait_;
  ReadStep currentRead_;
  uint8_t* readBuffer_ = nullptr;
  WriteStep currentWrite_;
  bool released_ = false;
  bool writesEnded_ = false;
  bool closed_ = false;
  bool waiting_ = false;
  int waitCalls_ = 0;
  int pauseCalls_ = 0;
  std::vector<uint32_t> readCounts_;
  std::vector<std::vector<uint8_t>> written_;
  TDcb state_;
  uint32_t mask_ = 0;
  TCommTimeouts timeouts_;
};
