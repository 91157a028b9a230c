#include "comtxthread.h"

#include <cstring>

#include "Lintrex.h"
#include "comerror.h"
#include "comnotify.h"
#include "traffictap.h"
#include "workerthread.h"

TlintrexTxthread::TlintrexTxthread(bool CreateSuspended, HCOM hcom_, QObject* hwndowner_)
    : TThread(CreateSuspended),
      hcom(std::move(hcom_)),
      hwndowner(hwndowner_),
      txbuf(new unsigned char[256]) {}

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
                postfailure(TXSTATUS_TIMED_OUT);
                break;
              case TWriteWait::Failed:
                postfailure(TXSTATUS_WAIT_FAILED);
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
      hflagevent.Wait(TEvent::INFINITE);
      // Reset right after waking and before the next look at the flags, so that a submit or
      // stop that sets the event from here on is seen by the next wait.
      hflagevent.Reset();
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
  hflagevent.Set();
}

void TlintrexTxthread::waitidle() {
  std::unique_lock lock(idlemutex);
  idlecv.wait(lock, [this] {
    return idle.load(std::memory_order_acquire) || bodyended.load(std::memory_order_acquire);
  });
}
