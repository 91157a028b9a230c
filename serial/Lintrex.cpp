#include "Lintrex.h"

#include <QCoreApplication>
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
#include "lintrex_p.h"
#include "portnames.h"

Tlintrexthread* rxthread = nullptr;
TlintrexTxthread* txthread = nullptr;

using kelmora::TLintrexPrivate;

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

namespace kelmora {

TLintrex* notifyingcomponent = nullptr;

TLintrexPrivate::TLintrexPrivate(TLintrex* component, QWidget* owner)
    : q(component), hwndowner(owner), rxbuf(new unsigned char[TLintrex::kRingSize]) {
  // The threads post to the owner window; the component sees each notification on its way
  // there and emits its signals from it.
  if (owner != nullptr)
    owner->installEventFilter(this);
}

TLintrexPrivate::~TLintrexPrivate() {
  if (notifyingcomponent == q)
    notifyingcomponent = nullptr;
}

void TLintrexPrivate::box(const QString& text, const QString& caption) const {
  if (messageboxes)
    TApplication::MessageBox(text, caption);
}

// The box keeps its text; the cause goes to standard error for whoever starts the program
// there, and to errorString for the program itself.
void TLintrexPrivate::refuseopen(const QString& name, const std::string& cause) {
  std::fprintf(stderr, "%s\n", cause.c_str());
  errorstring = QString::fromStdString(cause);
  box(QCoreApplication::translate("TLintrex", "Can't open port"), name);
}

void TLintrexPrivate::reportconnected() {
  if (reportedconnect == Fconnect)
    return;
  reportedconnect = Fconnect;
  emit q->connectedChanged(Fconnect);
}

}  // namespace kelmora

TLintrex::TLintrex(QWidget* Owner) : QObject(Owner), d(new TLintrexPrivate(this, Owner)) {}

// A program's slots are not called from here: its objects may be half destroyed already.
TLintrex::~TLintrex() {
  blockSignals(true);
  Setconnect(false);
}

bool TLintrex::connect() const {
  return d->Fconnect;
}

namespace {
// Stores `value` in `field` and emits `changed` when it differs.
template <typename E>
void Store(TLintrex* component, E& field, E value, void (TLintrex::*changed)(E)) {
  if (field == value)
    return;
  field = value;
  emit(component->*changed)(value);
}
}  // namespace

TLintrex::Enum_lx_baudrate TLintrex::baudrate() const {
  return d->Fbaudrate;
}
void TLintrex::setBaudrate(Enum_lx_baudrate value) {
  Store(this, d->Fbaudrate, value, &TLintrex::baudrateChanged);
}
TLintrex::Enum_lx_bytesize TLintrex::bytesize() const {
  return d->Fbytesize;
}
void TLintrex::setBytesize(Enum_lx_bytesize value) {
  Store(this, d->Fbytesize, value, &TLintrex::bytesizeChanged);
}
TLintrex::Enum_lx_parity TLintrex::parity() const {
  return d->Fparity;
}
void TLintrex::setParity(Enum_lx_parity value) {
  Store(this, d->Fparity, value, &TLintrex::parityChanged);
}
TLintrex::Enum_lx_stopbits TLintrex::stopbits() const {
  return d->Fstopbits;
}
void TLintrex::setStopbits(Enum_lx_stopbits value) {
  Store(this, d->Fstopbits, value, &TLintrex::stopbitsChanged);
}
TLintrex::Enum_lx_port TLintrex::port() const {
  return d->Fport;
}
void TLintrex::setPort(Enum_lx_port value) {
  Store(this, d->Fport, value, &TLintrex::portChanged);
}
bool TLintrex::messageBoxes() const {
  return d->messageboxes;
}
void TLintrex::setMessageBoxes(bool on) {
  Store(this, d->messageboxes, on, &TLintrex::messageBoxesChanged);
}

QString TLintrex::errorString() const {
  return d->errorstring;
}

QString TLintrex::portname() const {
  return QStringLiteral("COM%1").arg(static_cast<int>(d->Fport) + 1);
}

void TLintrex::Setconnect(bool value) {
  const QString name = portname();
  bool& Fconnect = d->Fconnect;
  HCOM& hcom = d->hcom;
  if (!Fconnect && value) {
    TLintrex* expected = nullptr;
    if (!connectedowner.compare_exchange_strong(expected, this, std::memory_order_acq_rel) &&
        expected != this) {
      // Refused like any open that fails: the port is not touched, settings and ring stay.
      hcom = INVALID_HANDLE_VALUE;
      d->refuseopen(name, OtherPortOpenLine(name.toStdString()));
      return;
    }
    const HCOM opened = OpenComPort(name.toStdString());
    hcom = opened;
    Fconnect = hcom != INVALID_HANDLE_VALUE;
    if (!Fconnect) {
      connectedowner.store(nullptr, std::memory_order_release);
      d->refuseopen(name, OpenFailureLine(name.toStdString(), DevicePathFor(name.toStdString()),
                                          ComLastError()));
      return;
    }
    d->errorstring.clear();
    setcom();
    SetReceiveEvents(*hcom);
    d->box(QCoreApplication::translate("TLintrex", "Connected"), name);
    // The box runs an event loop, from which another Setconnect may have closed this port
    // (and perhaps opened a new one with threads of its own): start the threads only on the
    // port this call opened, and only while it is still open.
    if (!Fconnect || hcom != opened)
      return;
    kelmora::notifyingcomponent = this;
    rxthread =
        new Tlintrexthread(true, hcom, d->hwndowner, d->rxbuf.get(), d->writepos, d->readpos);
    rxthread->Resume();
    txthread = new TlintrexTxthread(true, hcom, d->hwndowner);
    txthread->Resume();
    d->reportconnected();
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
      d->closedfailure = endingtx->lastfailure.load(std::memory_order_acquire);
    }
    closing->Close();
    // The module-wide threads are free again: another component may connect from here on,
    // even from the box's event loop.
    TLintrex* self = this;
    connectedowner.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    d->box(QCoreApplication::translate("TLintrex", "DisConnected"), name);
    delete endingrx;
    delete endingtx;
    if (hcom == closing)
      hcom.reset();
    d->reportconnected();
  }
}

void TLintrex::setcom() {
  if (d->hcom == INVALID_HANDLE_VALUE)
    return;
  SetLine(*d->hcom, LineOf(*this));
  d->hcom->Setup(kQueueSize, kQueueSize);
}

bool TLintrex::sendbyte(unsigned char value) {
  return sendcmd(&value, 1);
}

bool TLintrex::sendcmd(const unsigned char* data, int len) {
  if (len < 1 || len > kSendBlockSize)
    return false;
  // Rather than spinning while a block is in flight, sleep until the slot is free: same
  // results in the same order, without burning the processor for up to a second.
  while (d->Fconnect && txthread != nullptr) {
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
  if (!d->Fconnect || txthread == nullptr || connectedowner.load() != this)
    return {};
  const uint64_t failure = txthread->lastfailure.load(std::memory_order_acquire);
  return kelmora::TxFailureText(static_cast<unsigned int>(failure >> 32),
                                static_cast<int>(static_cast<uint32_t>(failure)));
}

QString kelmora::TxFailureText(unsigned int status, int error) {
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
  int32_t& readpos = d->readpos;
  const int32_t writepos = d->writepos;
  const unsigned char* const rxbuf = d->rxbuf.get();
  if (!d->Fconnect || readpos == writepos || capacity < 1)
    return false;
  const int unread = (writepos - readpos + kRingSize) % kRingSize;
  const int take = std::min(unread, capacity);
  // The unread bytes start after readpos and may wrap at the ring's end.
  const int head = std::min(take, kRingSize - readpos - 1);
  std::memcpy(buffer, rxbuf + readpos + 1, static_cast<size_t>(head));
  std::memcpy(buffer + head, rxbuf, static_cast<size_t>(take - head));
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
  if (!d->Fconnect)
    return false;
  if (d->readpos == d->writepos)
    return false;
  d->readpos = (d->readpos + 1) % kRingSize;
  value = d->rxbuf[d->readpos];
  return true;
}

void TLintrex::set_rxfeedback(bool on) {
  if (rxthread != nullptr)
    rxthread->rxfeedback = on;
}
