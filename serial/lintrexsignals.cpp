// The component's signals, emitted from the notifications its threads post to the owner
// window: the component watches the window's events and lets every one through, so the window
// gets each notification as before, right after the signals it gave. Without an owner window
// the threads post to the component's own private object, which emits the same signals.
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <cerrno>
#include <utility>

#include "comnotify.h"
#include "comtxthread.h"
#include "lintrex_p.h"
#include "lintrexnotify.h"
#include "traffictap.h"

namespace kelmora {

namespace {
// The errno the transmit thread kept with a failed write of status `status`, while the failure
// it kept is of this status; else 0.
int KeptErrno(unsigned int status, uint64_t kept) {
  return static_cast<unsigned int>(kept >> 32) == status
             ? static_cast<int>(static_cast<uint32_t>(kept))
             : 0;
}

// The words for a failed write of status `status`.
QString FailureReason(unsigned int status, uint64_t kept) {
  return TxFailureText(status, KeptErrno(status, kept));
}

// The error of a failed write of status `status`, with the failure the thread kept.
TLintrex::LintrexError WriteErrorOf(unsigned int status, uint64_t kept) {
  if (status == TXSTATUS_TIMED_OUT)
    return TLintrex::TimeoutError;
  const int error = KeptErrno(status, kept);
  return error == EIO || error == ENXIO || error == ENODEV ? TLintrex::ResourceError
                                                           : TLintrex::WriteError;
}

// The receive faults of a wait that failed: the device hung up or went away.
bool IsWaitFailure(unsigned int value) {
  return value == RXFAULT_WAIT_RESULT_FAILED || value == RXFAULT_WAIT_FAILED ||
         value == RXFAULT_WAIT_AT_ONCE;
}

bool IsNotify(const QEvent* event) {
  return event->type() == static_cast<QEvent::Type>(WM_COMNOTIFY);
}

// Whether a notification gives a signal of the connection `connection`. Only the notifications
// of that connection do: one queued by an earlier connection, delivered after a close and an
// open, belongs to no connection the program still has. What the receive side posts once the
// close began gives none either: the close itself ends the receive thread's wait (code 2,
// RXFAULT_WAIT_RESULT_FAILED) and a streaming device may make the last reads fall short,
// which are no faults of the line. The send side's last notifications still count: the close
// writes the blocks that sendbyte and sendcmd said were taken. A TComNotifyEvent that a
// program posts itself carries no connection and counts as the current one's.
bool OfConnection(const TComNotifyEvent& notify, uint64_t connection) {
  const auto* stamped = dynamic_cast<const TConnectionNotify*>(&notify);
  if (stamped == nullptr)
    return true;
  if (stamped->connection() != connection)
    return false;
  const bool sendside = notify.code() == NOTIFY_TXCOUNT || notify.code() == NOTIFY_TXSTATUS;
  return sendside || !stamped->afterclose();
}
}  // namespace

bool TLintrexPrivate::eventFilter(QObject* watched, QEvent* event) {
  if (IsNotify(event) && watched == static_cast<QObject*>(hwndowner))
    emitsignals(*event);
  return false;
}

bool TLintrexPrivate::event(QEvent* event) {
  if (event->type() == static_cast<QEvent::Type>(kTrafficEventType)) {
    const auto& tapped = static_cast<const TTrafficEvent&>(*event);
    if (tapped.kind == TLintrex::TrafficReceived)
      removedreported = false;
    emit q->traffic(tapped.kind, tapped.usecs, tapped.bytes, tapped.value);
    return true;
  }
  if (!IsNotify(event))
    return QObject::event(event);
  emitsignals(*event);
  return true;
}

void TLintrexPrivate::emitsignals(const QEvent& event) {
  const auto& notify = static_cast<const TComNotifyEvent&>(event);
  if (notifyingcomponent != q || !OfConnection(notify, connection))
    return;
  const unsigned int value = notify.value();
  // A slot may delete the component, and this object with it: nothing here is touched after
  // an emit that did.
  const QPointer<TLintrex> alive(q);
  tapnotify(notify.code(), value);
  if (!alive)
    return;
  switch (notify.code()) {
    case NOTIFY_RXDATA:
      emit q->readyRead();
      break;
    case NOTIFY_RXFAULT:
      emit q->lineFault(notify.code(), value);
      // The first failed wait: the device is gone, its side closed at once and waited for.
      if (alive && reconnect && IsWaitFailure(value))
        beginwait();
      break;
    case NOTIFY_COMEVENT:
    case NOTIFY_COMERROR:
      emit q->lineFault(notify.code(), value);
      break;
    case NOTIFY_TXCOUNT:
      if (value > 0)
        emit q->bytesWritten(value);
      if (alive)
        feedwrites();
      break;
    case NOTIFY_TXSTATUS:
      if (value != TXSTATUS_COMPLETED_AT_ONCE) {
        // A notification of a connection that has ended finds the failure kept at its close.
        const uint64_t kept = Fconnect && txthread != nullptr
                                  ? txthread->lastfailure.load(std::memory_order_acquire)
                                  : closedfailure;
        emit q->writeFailed(value, FailureReason(value, kept));
        if (!alive)
          return;
        fail(WriteErrorOf(value, kept));
      }
      if (alive)
        feedwrites();
      break;
    default:
      break;
  }
}

// Emitted at once: the notification arrives in order with the blocks tapped around it.
void TLintrexPrivate::tapnotify(int code, unsigned int value) {
  if (traffictarget.load(std::memory_order_acquire) != this)
    return;
  const auto tapnow = [this](TLintrex::TrafficKind kind, unsigned int detail = 0) {
    emit q->traffic(kind, TrafficClockUsecs(), {}, detail);
  };
  switch (code) {
    case NOTIFY_COMEVENT:
      if ((value & EV_BREAK) != 0)
        tapnow(TLintrex::TrafficBreak);
      break;
    case NOTIFY_COMERROR:
      if (value != 0)
        tapnow(TLintrex::TrafficLineError, value);
      break;
    case NOTIFY_RXFAULT:
      // A device that went away fails every wait, ten times a second: one event says so.
      if (IsWaitFailure(value)) {
        if (!std::exchange(removedreported, true))
          tapnow(TLintrex::TrafficDeviceRemoved);
      } else {
        tapnow(TLintrex::TrafficReceiveFault, value);
      }
      break;
    default:
      break;
  }
}

}  // namespace kelmora
