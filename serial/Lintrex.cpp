#include "Lintrex.h"

#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "application.h"
#include "comerror.h"
#include "comport.h"
#include "comthread.h"
#include "comtxthread.h"
#include "lineconfig.h"
#include "portnames.h"

Tlintrexthread* rxthread = nullptr;
TlintrexTxthread* txthread = nullptr;

namespace {
// The component that owns rxthread and txthread while it is connected. The two are
// module-wide, so a second component connected beside it would send on its port and take its
// threads away; it is refused instead. Claimed before the open, given back at the close.
std::atomic<TLintrex*> connectedowner{nullptr};

// The line values of the component's settings.
TLineValues LineOf(const TLintrex& component) {
  return LineValuesOfSettings(component.baudrate(), component.bytesize(), component.parity(),
                              component.stopbits());
}
}  // namespace

TLintrex::TLintrex(QWidget* Owner)
    : QObject(Owner), hwndowner(Owner), rxbuf(new unsigned char[kRingSize]) {}

TLintrex::~TLintrex() {
  Setconnect(false);
}

QString TLintrex::portname() const {
  return QStringLiteral("COM%1").arg(static_cast<int>(Fport) + 1);
}

namespace {
// A failed open: the box keeps its text; the cause goes to standard error for whoever starts
// the program there.
void RefuseOpen(const QString& name, const std::string& cause) {
  std::fprintf(stderr, "%s\n", cause.c_str());
  TApplication::MessageBox(QStringLiteral("Can't open port"), name);
}
}  // namespace

void TLintrex::Setconnect(bool value) {
  const QString name = portname();
  if (!Fconnect && value) {
    TLintrex* expected = nullptr;
    if (!connectedowner.compare_exchange_strong(expected, this, std::memory_order_acq_rel) &&
        expected != this) {
      // Refused like any open that fails: the port is not touched, settings and ring stay.
      hcom = INVALID_HANDLE_VALUE;
      RefuseOpen(name, OtherPortOpenLine(name.toStdString()));
      return;
    }
    const HCOM opened = OpenComPort(name.toStdString());
    hcom = opened;
    Fconnect = hcom != INVALID_HANDLE_VALUE;
    if (!Fconnect) {
      connectedowner.store(nullptr, std::memory_order_release);
      RefuseOpen(name, OpenFailureLine(name.toStdString(), DevicePathFor(name.toStdString()),
                                       ComLastError()));
      return;
    }
    setcom();
    SetReceiveEvents(*hcom);
    TApplication::MessageBox(QStringLiteral("Connected"), name);
    // The box runs an event loop, from which another Setconnect may have closed this port
    // (and perhaps opened a new one with threads of its own): start the threads only on the
    // port this call opened, and only while it is still open.
    if (!Fconnect || hcom != opened)
      return;
    rxthread = new Tlintrexthread(true, hcom, hwndowner, rxbuf.get(), writepos, readpos);
    rxthread->Resume();
    txthread = new TlintrexTxthread(true, hcom, hwndowner);
    txthread->Resume();
  } else if (Fconnect && !value) {
    Fconnect = false;
    // This call ends these threads and this port. A Setconnect(true) run from the box's event
    // loop may open the port again and start threads of its own, which must stay untouched.
    Tlintrexthread* const endingrx = std::exchange(rxthread, nullptr);
    TlintrexTxthread* const endingtx = std::exchange(txthread, nullptr);
    const HCOM closing = hcom;
    if (endingrx != nullptr)
      endingrx->Terminate();
    // A block sendbyte or sendcmd reported as taken is written before the port goes: the
    // transmit thread needs nothing from this thread and ends within its write limit. The
    // port's close then lets the line take what the driver holds, within a bound.
    if (endingtx != nullptr) {
      endingtx->stop();
      endingtx->WaitFor();
    }
    closing->Close();
    // The module-wide threads are free again: another component may connect from here on,
    // even from the box's event loop.
    TLintrex* self = this;
    connectedowner.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    TApplication::MessageBox(QStringLiteral("DisConnected"), name);
    delete endingrx;
    delete endingtx;
    if (hcom == closing)
      hcom.reset();
  }
}

void TLintrex::setcom() {
  if (hcom == INVALID_HANDLE_VALUE)
    return;
  SetLine(*hcom, LineOf(*this));
  hcom->Setup(kQueueSize, kQueueSize);
}

bool TLintrex::sendbyte(unsigned char value) {
  return sendcmd(&value, 1);
}

bool TLintrex::sendcmd(const unsigned char* data, int len) {
  if (len < 1 || len > kSendBlockSize)
    return false;
  // Rather than spinning while a block is in flight, sleep until the slot is free: same
  // results in the same order, without burning the processor for up to a second.
  while (Fconnect && txthread != nullptr) {
    if (txthread->submit(data, len))
      return true;
    if (txthread->ended())
      return false;  // nobody will ever free the slot
    txthread->waitidle();
  }
  return false;
}

void TLintrex::set_txfeedback(bool on) {
  if (txthread != nullptr)
    txthread->txfeedback.store(on, std::memory_order_relaxed);
}

QString TLintrex::txerror() const {
  if (!Fconnect || txthread == nullptr || connectedowner.load() != this)
    return {};
  const uint64_t failure = txthread->lastfailure.load(std::memory_order_acquire);
  const auto status = static_cast<unsigned int>(failure >> 32);
  const auto error = static_cast<int>(static_cast<uint32_t>(failure));
  switch (status) {
    case 0:
      return {};
    case TXSTATUS_PENDING_NOTHING_WRITTEN:
      return QStringLiteral("nothing was written");
    case TXSTATUS_TIMED_OUT:
      return QStringLiteral("the write did not end within %1 ms")
          .arg(TlintrexTxthread::kWriteLimitMs);
    default:
      return error != 0 ? QString::fromStdString(ComErrorText(error))
                        : QStringLiteral("the write failed");
  }
}

bool TLintrex::readcmd(unsigned char* buffer, int& count) {
  // The ring never holds more than kRingSize - 1 unread bytes: this takes them all.
  return readcmd(buffer, kRingSize, count);
}

bool TLintrex::readcmd(unsigned char* buffer, int capacity, int& count) {
  if (!Fconnect || readpos == writepos || capacity < 1)
    return false;
  const int unread = (writepos - readpos + kRingSize) % kRingSize;
  const int take = std::min(unread, capacity);
  // The unread bytes start after readpos and may wrap at the ring's end.
  const int head = std::min(take, kRingSize - readpos - 1);
  std::memcpy(buffer, rxbuf.get() + readpos + 1, static_cast<size_t>(head));
  std::memcpy(buffer + head, rxbuf.get(), static_cast<size_t>(take - head));
  readpos = (readpos + take) % kRingSize;
  count = take;
  return true;
}

QByteArray TLintrex::readall() {
  unsigned char buffer[kRingSize];
  int count = 0;
  if (!readcmd(buffer, count))
    return {};
  return QByteArray(reinterpret_cast<const char*>(buffer), count);
}

bool TLintrex::readbyte(unsigned char& value) {
  if (!Fconnect)
    return false;
  if (readpos == writepos)
    return false;
  readpos = (readpos + 1) % kRingSize;
  value = rxbuf[readpos];
  return true;
}

void TLintrex::set_rxfeedback(bool on) {
  if (rxthread != nullptr)
    rxthread->rxfeedback = on;
}
