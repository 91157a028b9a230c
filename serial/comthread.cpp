#include "comthread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Lintrex.h"
#include "comnotify.h"
#include "traffictap.h"
#include "workerthread.h"

namespace {
// Without rxfeedback, a block posts NOTIFY_RXDATA only when it moves the write position into
// another quarter of the ring.
constexpr int kQuarter = TLintrex::kRingSize / 4;
}  // namespace

Tlintrexthread::Tlintrexthread(bool CreateSuspended, HCOM hcom_, QObject* hwndowner_,
                               unsigned char* rxbuf_, int32_t& writepos_, int32_t& readpos_)
    : TThread(CreateSuspended),
      hcom(std::move(hcom_)),
      hwndowner(hwndowner_),
      rxbuf(rxbuf_),
      writepos(writepos_),
      readpos(readpos_),
      storecall([this] { storechunk(); }) {}

Tlintrexthread::~Tlintrexthread() {
  Terminate();
  WaitFor();
}

void Tlintrexthread::post(int code, unsigned int value) {
  PostComNotify(hwndowner, code, value);
}

void Tlintrexthread::store() {
  kelmora::TapBlock(TLintrex::TrafficReceived, chunk, chunklen);
  Synchronize(storecall);
}

void Tlintrexthread::Execute() {
  NameThisThread("kelmora-rx");
  NoWakeupPreemptionForLife();
  try {
    while (!Terminated())
      cycle();
  } catch (...) {
    // An exception raised again by Synchronize ends the thread quietly.
  }
}

void Tlintrexthread::cycle() {
  uint32_t eventmask = 0;
  switch (hcom->WaitEvent(eventmask)) {
    case TIoStart::Completed:
      post(NOTIFY_RXFAULT, RXFAULT_WAIT_AT_ONCE);
      hcom->Pause(kFailedWaitPauseMs);
      return;
    case TIoStart::Failed:
      post(NOTIFY_RXFAULT, RXFAULT_WAIT_FAILED);
      hcom->Pause(kFailedWaitPauseMs);
      return;
    case TIoStart::Pending:
      if (!hcom->WaitEventResult(eventmask)) {
        post(NOTIFY_RXFAULT, RXFAULT_WAIT_RESULT_FAILED);
        // A vanished device fails every wait at once: pause so the thread does not spin.
        hcom->Pause(kFailedWaitPauseMs);
        return;
      }
      break;
  }
  uint32_t errorflags = 0;
  uint32_t queued = 0;
  hcom->ClearError(errorflags, queued);
  if (eventmask != EV_RXCHAR)
    post(NOTIFY_COMERROR, errorflags);
  if ((eventmask & EV_RXCHAR) != 0)
    readqueued(queued);
  if ((eventmask & ~(EV_RXCHAR | EV_ERR)) != 0)
    post(NOTIFY_COMEVENT, eventmask);
}

// Reads one block of `count` bytes into the empty read area. A read that brings fewer bytes is
// reported with `shortAtOnce` or `shortPending`, and the bytes that did arrive are kept all the
// same.
void Tlintrexthread::readblock(uint32_t count, unsigned int shortAtOnce, unsigned int shortPending,
                               unsigned int failed) {
  switch (hcom->Read(chunk, count, chunklen)) {
    case TIoStart::Completed:
      if (chunklen != count)
        post(NOTIFY_RXFAULT, shortAtOnce);
      break;
    case TIoStart::Failed:
      chunklen = 0;
      post(NOTIFY_RXFAULT, failed);
      return;
    case TIoStart::Pending:
      if (!hcom->ReadResult(chunklen)) {
        chunklen = 0;
        return;
      }
      if (chunklen != count)
        post(NOTIFY_RXFAULT, shortPending);
      break;
  }
  if (chunklen != 0)
    arrived();
}

void Tlintrexthread::arrived() {
  const auto now = std::chrono::steady_clock::now();
  streaming = now - lastarrival <= std::chrono::milliseconds(kHoldIntervalMs);
  lastarrival = now;
}

void Tlintrexthread::readqueued(uint32_t queued) {
  uint32_t n = queued;
  if (n >= TLintrex::kQueueSize)
    post(NOTIFY_RXFAULT, RXFAULT_QUEUE_FULL);
  while (n > TLintrex::kReadBlockSize) {
    readblock(TLintrex::kReadBlockSize, RXFAULT_BLOCK_SHORT_AT_ONCE, RXFAULT_BLOCK_SHORT_PENDING,
              RXFAULT_BLOCK_FAILED);
    if (chunklen != 0)
      store();
    n -= TLintrex::kReadBlockSize;
  }
  if (n != 0) {
    // The rest is held: bytes that follow it within the interval join its block.
    readblock(n, RXFAULT_REST_SHORT_AT_ONCE, RXFAULT_REST_SHORT_PENDING, RXFAULT_REST_FAILED);
  }
  drain();
}

uint32_t Tlintrexthread::readmore(uint32_t count) {
  uint32_t got = 0;
  switch (hcom->Read(chunk + chunklen, count, got)) {
    case TIoStart::Completed:
      break;
    case TIoStart::Failed:
      return 0;
    case TIoStart::Pending:
      if (!hcom->ReadResult(got))
        return 0;
      break;
  }
  chunklen += got;
  if (got != 0)
    arrived();
  return got;
}

// Drain until a read brings nothing, without a new wait. Each read takes what is already queued
// (at least one byte, at most a block). Bytes that keep arriving within the read interval
// time-out are added to the block held, so a steady stream is stored once a block rather than
// once a read: the main thread is woken far less often, and at the fastest line rates it keeps
// up. A block is stored when the line has been quiet for an interval, when it is full or what
// is queued would not fit it, and at the latest kHoldLimitMs after its first bytes were read,
// so no byte waits longer than a few ms, well under a frame of the display. Only a block whose
// first bytes came within an interval of those before waits for more: at a trickle each byte
// is stored at once, without a pause that would cost a wake-up and bring nothing.
void Tlintrexthread::drain() {
  using TClock = std::chrono::steady_clock;
  TClock::time_point first = TClock::now();
  bool paused = false;    // the last step waited an interval for more bytes
  bool held = streaming;  // the block being drained may wait for more
  for (;;) {
    uint32_t waiting = 0;
    hcom->Queued(waiting);
    if (chunklen != 0) {
      const uint32_t room = static_cast<uint32_t>(TLintrex::kReadBlockSize) - chunklen;
      const bool young = TClock::now() - first < std::chrono::milliseconds(kHoldLimitMs);
      if (young && room != 0 && waiting == 0 && !paused && held) {
        hcom->Pause(kHoldIntervalMs);
        paused = true;
        continue;
      }
      if (young && waiting != 0 && waiting <= room) {
        paused = false;
        if (readmore(waiting) != 0)
          continue;
      }
      store();
      chunklen = 0;
    }
    paused = false;
    if (readmore(std::clamp<uint32_t>(waiting, 1, TLintrex::kReadBlockSize)) == 0)
      return;
    first = TClock::now();
    held = streaming;
  }
}

void Tlintrexthread::storechunk() {
  const int n = static_cast<int>(chunklen);
  const int w = writepos;
  const int r = readpos;
  const int unread = (w - r + TLintrex::kRingSize) % TLintrex::kRingSize;
  const bool overflow = n > TLintrex::kRingSize - 1 - unread;
  if (overflow)
    post(NOTIFY_RXFAULT, RXFAULT_RING_OVERFLOW);
  const int start = (w + 1) % TLintrex::kRingSize;
  const int first = std::min(n, TLintrex::kRingSize - start);
  std::memcpy(rxbuf + start, chunk, static_cast<size_t>(first));
  std::memcpy(rxbuf, chunk + first, static_cast<size_t>(n - first));
  const int neww = (w + n) % TLintrex::kRingSize;
  writepos = neww;
  // On overflow keep the newest 511 bytes rather than losing the block just received.
  if (overflow)
    readpos = (neww + 1) % TLintrex::kRingSize;
  if (rxfeedback || w / kQuarter != neww / kQuarter)
    post(NOTIFY_RXDATA, chunklen);
}
