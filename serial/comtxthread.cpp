#include "comtxthread.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Lintrex.h"
#include "comerror.h"
#include "comnotify.h"
#include "stopsignals.h"
#include "traffictap.h"
#include "workerthread.h"

TlintrexTxthread::TlintrexTxthread(bool CreateSuspended, HCOM hcom_, QObject* hwndowner_)
    : TThread(CreateSuspended),
      hcom(std::move(hcom_)),
      hwndowner(hwndowner_),
      txbuf(new unsigned char[kTxBufferSize]) {}

TlintrexTxthread::~TlintrexTxthread() {
  stop();
  WaitFor();
}

void TlintrexTxthread::Execute() {
  NameThisThread("kelmora-tx");
  // A block handed over before the body started is still seen: the pass looks at the slot
  // before it waits.
  hflagevent.Reset();
  uint32_t written = 0;
  // A write whose wait ended left bytes in the port: they are handed on while the slot is
  // free, a few times a second, so that they go out when the line moves again.
  bool holding = false;
  try {
    // The slot is looked at before the terminated flag: a block that sendbyte or sendcmd was
    // told was taken is written even when the close asks the thread to end right after.
    for (;;) {
      if (!idle.load(std::memory_order_acquire)) {
        switch (hcom->Write(txbuf.get(), static_cast<uint32_t>(txlen), written)) {
          case TIoStart::Completed:
            kelmora::TapBlock(TLintrex::TrafficSent, txbuf.get(), written);
            setidle();
            if (txfeedback.load(std::memory_order_relaxed)) {
              PostComNotify(hwndowner, NOTIFY_TXCOUNT, written);
            }
            PostComNotify(hwndowner, NOTIFY_TXSTATUS, TXSTATUS_COMPLETED_AT_ONCE);
            break;
          case TIoStart::Pending:
            switch (hcom->WaitWrite(kWriteLimitMs)) {
              case TWriteWait::Completed:
                hcom->WriteResult(written);
                kelmora::TapBlock(TLintrex::TrafficSent, txbuf.get(), written);
                if (written == 0) {
                  postfailure(TXSTATUS_PENDING_NOTHING_WRITTEN);
                } else if (txfeedback.load(std::memory_order_relaxed)) {
                  PostComNotify(hwndowner, NOTIFY_TXCOUNT, written);
                }
                break;
              case TWriteWait::Timeout:
                postpartcount();
                postfailure(TXSTATUS_TIMED_OUT);
                holding = true;
                break;
              case TWriteWait::Failed:
                postpartcount();
                // A wait that the stop ended is no failure of the write: the port's close
                // gives the line what it takes of the rest, within its bound.
                if (!Terminated() || ComLastError() != ECANCELED)
                  postfailure(TXSTATUS_WAIT_FAILED);
                holding = true;
                break;
            }
            setidle();
            break;
          case TIoStart::Failed:
            postfailure(TXSTATUS_FAILED);
            setidle();
            break;
        }
      }
      // A stop ends the thread only once the slot is free: a block handed over between the
      // write above and this look (the close follows a send at once) is still written by the
      // next pass, since sendbyte and sendcmd had answered that it was taken.
      if (Terminated()) {
        if (idle.load(std::memory_order_acquire))
          break;
        continue;
      }
      hflagevent.Wait(holding ? kHeldRetryMs : TEvent::INFINITE);
      // Reset right after waking and before the next look at the flags, so that a submit or
      // stop that sets the event from here on is seen by the next wait.
      hflagevent.Reset();
      if (holding)
        holding = hcom->SendHeld();
    }
  } catch (...) {
    // Ends quietly, as any failure of the body does.
  }
  {
    std::lock_guard lock(idlemutex);
    bodyended.store(true, std::memory_order_release);
  }
  idlecv.notify_all();  // a sender waiting for the slot sees that nobody will free it
}

void TlintrexTxthread::postpartcount() {
  uint32_t written = 0;
  if (hcom->WriteResult(written) || written > 0) {
    // The part of the block that went out before the wait ended is traffic of its own.
    kelmora::TapBlock(TLintrex::TrafficSent, txbuf.get(), written);
    if (written > 0 && txfeedback.load(std::memory_order_relaxed))
      PostComNotify(hwndowner, NOTIFY_TXCOUNT, written);
  }
}

void TlintrexTxthread::postfailure(unsigned int status) {
  const auto error = static_cast<uint32_t>(ComLastError());
  lastfailure.store(uint64_t{status} << 32 | error, std::memory_order_release);
  kelmora::TapEvent(TLintrex::TrafficSendFailed, status);
  PostComNotify(hwndowner, NOTIFY_TXSTATUS, status);
}

void TlintrexTxthread::setidle() {
  {
    std::lock_guard lock(idlemutex);
    idle.store(true, std::memory_order_release);
  }
  idlecv.notify_all();
}

bool TlintrexTxthread::submit(const unsigned char* data, int len) {
  if (static_cast<unsigned int>(len) > TLintrex::kSendBlockSize)
    return false;
  if (len == 0)
    return false;
  if (!idle.load(std::memory_order_acquire))
    return false;
  std::memcpy(txbuf.get(), data, static_cast<size_t>(len));
  txlen = len;
  idle.store(false, std::memory_order_release);
  hflagevent.Set();
  return true;
}

void TlintrexTxthread::stop() {
  Terminate();
  // The close that follows must not wait out a write on a line that stopped: the block's rest
  // stays in the port, whose close gives the line what it takes within its own bound.
  hcom->EndWriteWaits();
  hflagevent.Set();
}

bool TlintrexTxthread::waitidle() {
  std::unique_lock lock(idlemutex);
  // A signal handler cannot wake a condition variable: the stop is looked at a few times a
  // second while the slot is taken.
  for (;;) {
    if (idlecv.wait_for(lock, std::chrono::milliseconds(kStopLookMs), [this] {
          return idle.load(std::memory_order_acquire) || bodyended.load(std::memory_order_acquire);
        })) {
      return !bodyended.load(std::memory_order_acquire);
    }
    if (StopSignalWaiting())
      return false;
  }
}
