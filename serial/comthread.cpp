#include "comthread.h"

#include <algorithm>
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
  const TNoWakeupPreemption quiet;
  Synchronize(storecall);
}

void Tlintrexthread::Execute() {
  NameThisThread("kelmora-rx");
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

// Reads one block of `count` bytes. A read that brings fewer bytes is reported with
// `shortAtOnce` or `shortPending`, and the bytes that did arrive are stored all the same.
void Tlintrexthread::readblock(uint32_t count, unsigned int shortAtOnce, unsigned int shortPending,
                               unsigned int failed) {
  switch (hcom->Read(chunk, count, chunklen)) {
    case TIoStart::Completed:
      if (chunklen != count)
        post(NOTIFY_RXFAULT, shortAtOnce);
      break;
    case TIoStart::Failed:
      post(NOTIFY_RXFAULT, failed);
      return;
    case TIoStart::Pending:
      if (!hcom->ReadResult(chunklen))
        return;
      if (chunklen != count)
        post(NOTIFY_RXFAULT, shortPending);
      break;
  }
  if (chunklen != 0)
    store();
}

void Tlintrexthread::readqueued(uint32_t queued) {
  uint32_t n = queued;
  if (n >= TLintrex::kQueueSize)
    post(NOTIFY_RXFAULT, RXFAULT_QUEUE_FULL);
  while (n > TLintrex::kReadBlockSize) {
    readblock(TLintrex::kReadBlockSize, RXFAULT_BLOCK_SHORT_AT_ONCE, RXFAULT_BLOCK_SHORT_PENDING,
              RXFAULT_BLOCK_FAILED);
    n -= TLintrex::kReadBlockSize;
  }
  if (n != 0) {
    readblock(n, RXFAULT_REST_SHORT_AT_ONCE, RXFAULT_REST_SHORT_PENDING, RXFAULT_REST_FAILED);
  }
  // Drain until a read brings nothing: bytes that keep arriving within the read time-out are
  // taken here without a new wait. Each read takes what is already queued (at least one byte,
  // at most a block), so a steady stream costs one store per block rather than one per byte,
  // which at the fastest line rates would leave the main thread no time to keep up.
  do {
    uint32_t waiting = 0;
    hcom->Queued(waiting);
    const uint32_t count = std::clamp<uint32_t>(waiting, 1, TLintrex::kReadBlockSize);
    switch (hcom->Read(chunk, count, chunklen)) {
      case TIoStart::Completed:
        break;
      case TIoStart::Failed:
        chunklen = 0;
        break;
      case TIoStart::Pending:
        if (!hcom->ReadResult(chunklen))
          chunklen = 0;
        break;
    }
    if (chunklen != 0)
      store();
  } while (chunklen != 0);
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
