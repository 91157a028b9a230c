// TlintrexTxthread: writes one block of 1 to 255 bytes at a time from a single-slot hand-off
// buffer, waits at most 1000 ms for each write and reports the outcome to the owner window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Lintrex.h"
#include "comport.h"
#include "syncevent.h"
#include "tthread.h"

class QObject;

class TlintrexTxthread : public TThread {
 public:
  static constexpr uint32_t kWriteLimitMs = 1000;
  // How often bytes that a timed-out write left in the port are offered to the line again
  // while nothing else is sent.
  static constexpr uint32_t kHeldRetryMs = 20;
  // How often a sender waiting for the slot looks for a stop signal.
  static constexpr uint32_t kStopLookMs = 10;

  TlintrexTxthread(bool CreateSuspended, HCOM hcom, QObject* hwndowner);
  ~TlintrexTxthread() override;

  // Main thread: hands a block over; false if `len` is outside 1..255 or a block is in flight.
  bool submit(const unsigned char* data, int len);
  // Main thread: asks the thread to end and wakes it; does not wait. A block already handed
  // over is still written first, without waiting for a line that does not take it: what the
  // line has not taken stays in the port for its close.
  void stop();
  // Main thread: waits until the slot is free again; false when the sender should give up
  // instead: the body has ended (nobody will free the slot), or a stop signal waits for the
  // main thread (StopSignalWaiting), whose close must not wait behind a line that takes
  // nothing.
  bool waitidle();
  // True once the body has ended: a block in flight then stays there.
  bool ended() const { return bodyended.load(std::memory_order_acquire); }

  std::atomic<bool> txfeedback{true};

  // The last write that failed: its outcome (a TXSTATUS_* other than
  // TXSTATUS_COMPLETED_AT_ONCE) in the high half and the errno it left in the low half; 0
  // while none has failed. One word, so a reader never pairs one failure's outcome with
  // another's errno. Set before the failure's NOTIFY_TXSTATUS is posted.
  std::atomic<uint64_t> lastfailure{0};

 protected:
  void Execute() override;

 private:
  void setidle();
  // Keeps the failure and posts its NOTIFY_TXSTATUS.
  void postfailure(unsigned int status);
  // Posts NOTIFY_TXCOUNT for the part of a block that went out before its wait ended.
  void postpartcount();

  // The hand-off buffer: one block, and a byte to spare as the first platform had it.
  static constexpr int kTxBufferSize = TLintrex::kSendBlockSize + 1;

  HCOM hcom;
  QObject* hwndowner;
  // Owns txbuf and txlen: the main thread writes them while it is true, this thread reads
  // them while it is false. Written with release, read with acquire.
  std::atomic<bool> idle{true};
  std::unique_ptr<unsigned char[]> txbuf;
  int32_t txlen = 0;
  // The wake-up event: it exists from construction, so a block handed over before the body
  // starts still sets it.
  TEvent hflagevent;
  std::mutex idlemutex;
  std::condition_variable idlecv;
  std::atomic<bool> bodyended{false};
};

// The running transmit thread, module-wide as rxthread is. Null while no component is
// connected.
extern TlintrexTxthread* txthread;
