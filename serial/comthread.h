// Tlintrexthread: waits for line events on the open port, reads the queued bytes in blocks of
// at most 128 and hands each block to the main thread, which appends it to the receive ring.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "Lintrex.h"
#include "comport.h"
#include "tthread.h"

class QObject;

class Tlintrexthread : public TThread {
 public:
  // Pause after a cycle whose wait failed or completed at once, so that a vanished device
  // cannot make the thread spin; closing the port ends it at once.
  static constexpr uint32_t kFailedWaitPauseMs = 100;
  // A block being drained waits this long, the port's read interval time-out, for more bytes
  // before it is stored; and it is stored at the latest this long after its first bytes.
  static constexpr uint32_t kHoldIntervalMs = 1;
  static constexpr uint32_t kHoldLimitMs = 4;

  Tlintrexthread(bool CreateSuspended, HCOM hcom, QObject* hwndowner, unsigned char* rxbuf,
                 int32_t& writepos, int32_t& readpos);
  ~Tlintrexthread() override;

  // Main thread: appends the chunklen bytes at the start of chunk to the ring.
  void storechunk();

  // Read on the main thread only, by storechunk; written there by set_rxfeedback.
  bool rxfeedback = true;

  // Test access to the read area that storechunk stores from.
  unsigned char* chunkdata() { return chunk; }
  uint32_t& chunkcount() { return chunklen; }

 protected:
  void Execute() override;

 private:
  void cycle();
  void readqueued(uint32_t queued);
  void readblock(uint32_t count, unsigned int shortAtOnce, unsigned int shortPending,
                 unsigned int failed);
  void drain();
  // Notes that a read brought bytes: whether they came within a read interval of the last.
  void arrived();
  // Reads up to `count` bytes behind the chunklen held; returns how many came.
  uint32_t readmore(uint32_t count);
  void store();
  void post(int code, unsigned int value);

  HCOM hcom;
  QObject* hwndowner;
  unsigned char* rxbuf;
  int32_t& writepos;
  int32_t& readpos;
  // The read area, the first platform's size: a block of at most TLintrex::kReadBlockSize bytes
  // is gathered at its start, by one read or by several while draining.
  static constexpr int kChunkSize = 256;
  static_assert(kChunkSize >= TLintrex::kReadBlockSize);
  unsigned char chunk[kChunkSize] = {};
  uint32_t chunklen = 0;
  // When a read last brought bytes, and whether it came within an interval of the one before.
  std::chrono::steady_clock::time_point lastarrival{};
  bool streaming = false;
  // Made once, so a stored block does not build a new callable. Each block still allocates:
  // Synchronize posts an event to the main thread, and storechunk may post WM_COMNOTIFY.
  const std::function<void()> storecall;
};

// The running receive thread, module-wide, so at most one component per process can be
// connected at a time. Null while none is.
extern Tlintrexthread* rxthread;
