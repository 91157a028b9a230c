#include "Lintrex.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "application.h"
#include "comerror.h"
#include "comnotify.h"
#include "comport.h"
#include "comthread.h"
#include "comtxthread.h"
#include "deviceidentity.h"
#include "lineconfig.h"
#include "lintrex_p.h"
#include "portnames.h"
#include "settingschoices.h"
#include "traffictap.h"

Tlintrexthread* rxthread = nullptr;
TlintrexTxthread* txthread = nullptr;

using kelmora::LineOf;
using kelmora::TLintrexPrivate;

namespace {
// The component that owns rxthread and txthread while it is connected. The two are
// module-wide, so a second component connected beside it would send on its port and take its
// threads away; it is refused instead. Claimed before the open, given back at the close.
std::atomic<TLintrex*> connectedowner{nullptr};

// Every call belongs on the main thread; a debug build of the library says so where one comes
// from another thread, as Qt's own debug checks do.
void MainThreadOnly([[maybe_unused]] const char* call) {
#ifndef QT_NO_DEBUG
  const QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() != app->thread())
    qFatal("TLintrex::%s: called from a thread other than the main thread", call);
#endif
}

// The error of an open refused with errno `error`.
TLintrex::LintrexError OpenErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return TLintrex::DeviceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
      return TLintrex::PermissionError;
    default:
      return TLintrex::OpenError;
  }
}

static_assert(TLintrex::kCustomBaudMin == kCustomBaudMin &&
              TLintrex::kCustomBaudMax == kCustomBaudMax);

// The last enumerator of each setting: a setter refuses anything outside 0 to it.
constexpr int kLastOrdinal[] = {TLintrex::BR921600, TLintrex::SEVEN, TLintrex::ODD,
                                TLintrex::TWOBITS, TLintrex::kPortCount - 1};
enum { kBaud, kSize, kParity, kStop, kPortSetting };

// "COM3 · /dev/ttyUSB0 · 115200 8N1": the name, the device where one is known, the line.
QString LineStatus(const QString& name, const std::string& path, const TLineValues& line) {
  static constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};  // by the line's code
  const uint8_t parity = line.parity.value_or(NOPARITY);
  const uint8_t stop = line.stopBits.value_or(ONESTOPBIT);
  QString text = name;
  if (!path.empty())
    text += QStringLiteral(" · ") + QString::fromStdString(path);
  return text +
         QStringLiteral(" · %1 %2%3%4")
             .arg(line.baudRate.value_or(0))
             .arg(line.byteSize.value_or(8))
             .arg(QLatin1Char(parity < std::size(kParityLetters) ? kParityLetters[parity] : '?'))
             .arg(QLatin1String(stop < std::size(kStopBitChoices) ? kStopBitChoices[stop].caption
                                                                  : "?"));
}

bool InRange(int value, int setting) {
  return value >= 0 && value <= kLastOrdinal[setting];
}
}  // namespace

namespace kelmora {

TLintrex* notifyingcomponent = nullptr;

TLineValues LineOf(const TLintrex& component) {
  return LineValuesOfSettings(component.baudrate(), component.bytesize(), component.parity(),
                              component.stopbits(), component.custombaud());
}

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

QObject* TLintrexPrivate::notifytarget() {
  return hwndowner != nullptr ? static_cast<QObject*>(hwndowner) : this;
}

// A box needs QApplication: under QCoreApplication (a console program) or with no application
// at all, creating it would abort the program, so none is shown there.
void TLintrexPrivate::box(const QString& text, const QString& caption,
                          const QString& informative) const {
  const QCoreApplication* app = QCoreApplication::instance();
  if (messageboxes && app != nullptr && app->inherits("QApplication"))
    TApplication::MessageBox(text, caption, informative);
}

void TLintrexPrivate::fail(TLintrex::LintrexError error) {
  lasterror = error;
  emit q->errorOccurred(error);
}

void TLintrexPrivate::feedwrites() {
  while (!writequeue.isEmpty() && Fconnect && txthread != nullptr && !txthread->ended()) {
    const auto len =
        static_cast<int>(std::min<qsizetype>(writequeue.size(), TLintrex::kSendBlockSize));
    if (!txthread->submit(reinterpret_cast<const unsigned char*>(writequeue.constData()), len))
      break;  // a block is in flight
    writequeue.remove(0, len);
  }
  if (writequeue.isEmpty() || !Fconnect) {
    dropwrites();
  } else if (feedtimer == 0) {
    feedtimer = startTimer(kFeedIntervalMs, Qt::PreciseTimer);
  }
}

void TLintrexPrivate::dropwrites() {
  writequeue.clear();
  if (feedtimer != 0)
    killTimer(std::exchange(feedtimer, 0));
}

void TLintrexPrivate::timerEvent(QTimerEvent* event) {
  if (event->timerId() == feedtimer)
    feedwrites();
  else
    QObject::timerEvent(event);
}

// The box keeps its text; the cause goes to standard error for whoever starts the program
// there, and to errorString for the program itself.
void TLintrexPrivate::refuseopen(const QString& name, const std::string& cause,
                                 TLintrex::LintrexError error) {
  std::fprintf(stderr, "%s\n", cause.c_str());
  errorstring = QString::fromStdString(cause);
  box(QCoreApplication::translate("TLintrex", "Can't open port"), name, errorstring);
  fail(error);
}

void TLintrexPrivate::settap(bool listening) {
  QObject* const self = this;
  if (listening && Fconnect && connectedowner.load(std::memory_order_acquire) == q) {
    traffictarget.store(self, std::memory_order_release);
  } else {
    QObject* expected = self;
    traffictarget.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
}

void TLintrexPrivate::tapevent(TLintrex::TrafficKind kind, unsigned int value) {
  if (traffictarget.load(std::memory_order_acquire) == this)
    TapEvent(this, kind, value);
}

void TLintrexPrivate::startthreads(TLintrex::TrafficKind tapped) {
  notifyingcomponent = q;
  connection = BeginConnection();
  removedreported = false;
  settap(q->isSignalConnected(QMetaMethod::fromSignal(&TLintrex::traffic)));
  tapevent(tapped);
  rxthread = new Tlintrexthread(true, hcom, notifytarget(), rxbuf.get(), writepos, readpos);
  rxthread->Resume();
  txthread = new TlintrexTxthread(true, hcom, notifytarget());
  txthread->Resume();
}

std::unique_ptr<TlintrexTxthread> TLintrexPrivate::endthreads() {
  BeginClose();
  dropwrites();
  // This call ends these threads and this port. A Setconnect(true) run from a box's event
  // loop later may open the port again and start threads of its own, which must stay untouched.
  Tlintrexthread* const endingrx = std::exchange(rxthread, nullptr);
  std::unique_ptr<TlintrexTxthread> endingtx(std::exchange(txthread, nullptr));
  if (endingrx != nullptr)
    endingrx->Terminate();
  // A block sendbyte or sendcmd reported as taken is written before the port goes: the
  // transmit thread needs nothing from this thread, and the stop ends its write's wait at
  // once. The port's close then lets the line take what the driver and the port hold,
  // within a bound.
  if (endingtx != nullptr) {
    endingtx->stop();
    endingtx->WaitFor();
    closedfailure = endingtx->lastfailure.load(std::memory_order_acquire);
  }
  // Waiting for a removed device, the port is closed already.
  if (hcom != INVALID_HANDLE_VALUE)
    hcom->Close();
  // The close woke the receive thread's wait, so it ends now; it ends before any box, so
  // that nothing it still posts can carry the serial number of a connection the box's event
  // loop may open.
  delete endingrx;
  return endingtx;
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
  if (!InRange(value, kBaud))
    return;
  // A listed rate chosen: the rate of its own gives way.
  setCustombaud(0);
  Store(this, d->Fbaudrate, value, &TLintrex::baudrateChanged);
}
int TLintrex::custombaud() const {
  return d->Fcustombaud;
}
void TLintrex::setCustombaud(int value) {
  const auto rate = static_cast<uint32_t>(value);
  if (value != 0 && (value < 0 || rate < kCustomBaudMin || rate > kCustomBaudMax))
    return;
  Store(this, d->Fcustombaud, value, &TLintrex::custombaudChanged);
}
TLintrex::Enum_lx_bytesize TLintrex::bytesize() const {
  return d->Fbytesize;
}
void TLintrex::setBytesize(Enum_lx_bytesize value) {
  if (!InRange(value, kSize))
    return;
  Store(this, d->Fbytesize, value, &TLintrex::bytesizeChanged);
}
TLintrex::Enum_lx_parity TLintrex::parity() const {
  return d->Fparity;
}
void TLintrex::setParity(Enum_lx_parity value) {
  if (!InRange(value, kParity))
    return;
  Store(this, d->Fparity, value, &TLintrex::parityChanged);
}
TLintrex::Enum_lx_stopbits TLintrex::stopbits() const {
  return d->Fstopbits;
}
void TLintrex::setStopbits(Enum_lx_stopbits value) {
  if (!InRange(value, kStop))
    return;
  Store(this, d->Fstopbits, value, &TLintrex::stopbitsChanged);
}
TLintrex::Enum_lx_port TLintrex::port() const {
  return d->Fport;
}
void TLintrex::setPort(Enum_lx_port value) {
  if (!InRange(value, kPortSetting))
    return;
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

QString TLintrex::linestatus() const {
  return d->Fconnect ? d->openline : QString();
}

void TLintrex::Setconnect(bool value) {
  MainThreadOnly("Setconnect");
  const QString name = portname();
  bool& Fconnect = d->Fconnect;
  HCOM& hcom = d->hcom;
  if (!Fconnect && value) {
    TLintrex* expected = nullptr;
    if (!connectedowner.compare_exchange_strong(expected, this, std::memory_order_acq_rel) &&
        expected != this) {
      // Refused like any open that fails: the port is not touched, settings and ring stay.
      hcom = INVALID_HANDLE_VALUE;
      d->refuseopen(name, OtherPortOpenLine(name.toStdString()), OpenError);
      return;
    }
    const std::string comname = name.toStdString();
    const TLineValues line = LineOf(*this);
    // Settings that name no line value never reach the device.
    if (const std::string missing = MissingValues(line); !missing.empty()) {
      connectedowner.store(nullptr, std::memory_order_release);
      hcom = INVALID_HANDLE_VALUE;
      d->refuseopen(name, comname + ": " + missing, UnsupportedSettingError);
      return;
    }
    const TPortBinding binding = kelmora::PortBindingOf(*this);
    const HCOM opened = OpenComPort(comname, binding);
    hcom = opened;
    Fconnect = hcom != INVALID_HANDLE_VALUE;
    if (!Fconnect) {
      connectedowner.store(nullptr, std::memory_order_release);
      const int error = ComLastError();
      d->refuseopen(name, kelmora::OpenFailureLineOf(comname, binding, error), OpenErrorOf(error));
      return;
    }
    setcom();
    // A driver that does not take a rate or size runs the line at one of its own: that open
    // is refused rather than reported as a success at another setting.
    if (const std::string refused = CheckLine(*hcom, line); !refused.empty()) {
      Fconnect = false;
      hcom->Close();
      hcom = INVALID_HANDLE_VALUE;
      connectedowner.store(nullptr, std::memory_order_release);
      const std::string path = DevicePathFor(comname, binding);
      d->refuseopen(name, comname + ": " + (path.empty() ? std::string() : path + ": ") + refused,
                    UnsupportedSettingError);
      return;
    }
    d->errorstring.clear();
    d->lasterror = NoError;
    d->openpath = DevicePathFor(comname, binding);
    d->openline = LineStatus(name, d->openpath, line);
    SetReceiveEvents(*hcom);
    // The device that comes back after an unplug must be this one.
    d->identity = PortIdentity(comname, binding);
    d->linkstamp = TerminalLinkStamp(d->openpath);
    d->box(QCoreApplication::translate("TLintrex", "Connected"), name);
    // The box runs an event loop, from which another Setconnect may have closed this port
    // (and perhaps opened a new one with threads of its own): start the threads only on the
    // port this call opened, and only while it is still open.
    if (!Fconnect || hcom != opened)
      return;
    d->startthreads(TrafficConnected);
    d->reportconnected();
  } else if (Fconnect && !value) {
    Fconnect = false;
    d->endwait();
    const HCOM closing = hcom;
    std::unique_ptr<TlintrexTxthread> endingtx = d->endthreads();
    // The module-wide threads are free again: another component may connect from here on,
    // even from the box's event loop.
    TLintrex* self = this;
    connectedowner.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // The threads have ended: nothing more is tapped, and the close comes after their blocks.
    d->tapevent(TrafficDisconnected);
    d->settap(false);
    // Delivered now: a program that ends right after the close still hears the last blocks.
    // The module-wide threads are already free, so a slot that deletes the component leaves
    // nothing undone but the box.
    const QPointer<TLintrex> alive(this);
    QCoreApplication::sendPostedEvents(d.get(), kelmora::kTrafficEventType);
    if (!alive)
      return;
    d->box(QCoreApplication::translate("TLintrex", "DisConnected"), name);
    endingtx.reset();
    if (hcom == closing)
      hcom.reset();
    d->reportconnected();
  }
}

void TLintrex::connectNotify(const QMetaMethod& signal) {
  if (signal == QMetaMethod::fromSignal(&TLintrex::traffic) && QThread::currentThread() == thread())
    d->settap(true);
}

void TLintrex::disconnectNotify(const QMetaMethod& signal) {
  // Qt calls this with its connection lock held, where isSignalConnected would wait for
  // itself: the tap is looked at again from the event loop. An invalid method is a disconnect
  // of every signal at once.
  if (signal.isValid() && signal != QMetaMethod::fromSignal(&TLintrex::traffic))
    return;
  QMetaObject::invokeMethod(
      d.get(),
      [this] { d->settap(isSignalConnected(QMetaMethod::fromSignal(&TLintrex::traffic))); },
      Qt::QueuedConnection);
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
  MainThreadOnly("sendcmd");
  if (data == nullptr || len < 1 || len > kSendBlockSize)
    return false;
  // Nothing waits for a removed device: a block queued now would reach whatever comes back.
  if (d->waiting()) {
    d->fail(ResourceError);
    return false;
  }
  // Rather than spinning while a block is in flight, sleep until the slot is free: same
  // results in the same order, without burning the processor for up to a second.
  while (d->Fconnect && txthread != nullptr) {
    if (txthread->submit(data, len))
      return true;
    if (!txthread->waitidle())
      return false;  // nobody will free the slot, or a stop signal waits for this thread
  }
  return false;
}

qint64 TLintrex::write(const QByteArray& data) {
  MainThreadOnly("write");
  if (d->waiting()) {
    d->fail(ResourceError);
    return -1;
  }
  if (!d->Fconnect || txthread == nullptr) {
    d->fail(NotOpenError);
    return -1;
  }
  if (data.size() > kWriteQueueSize - d->writequeue.size()) {
    d->fail(WriteQueueFullError);
    return -1;
  }
  d->writequeue.append(data);
  d->feedwrites();
  return data.size();
}

qint64 TLintrex::bytesToWrite() const {
  return d->writequeue.size();
}

TLintrex::LintrexError TLintrex::error() const {
  return d->lasterror;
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
  MainThreadOnly("readcmd");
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
  MainThreadOnly("readbyte");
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
