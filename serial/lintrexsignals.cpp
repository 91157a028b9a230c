// The component's signals, emitted from the notifications its threads post to the owner
// window: the component watches the window's events and lets every one through, so the window
// gets each notification as before, right after the signals it gave.
#include <QEvent>
#include <QWidget>

#include "comtxthread.h"
#include "lintrex_p.h"
#include "lintrexnotify.h"

namespace kelmora {

namespace {
// The words for a failed write of status `status`: the errno the transmit thread kept with
// the failure, while the failure it kept is of this status.
QString FailureReason(unsigned int status, uint64_t kept) {
  const int error = static_cast<unsigned int>(kept >> 32) == status
                        ? static_cast<int>(static_cast<uint32_t>(kept))
                        : 0;
  return TxFailureText(status, error);
}
}  // namespace

bool TLintrexPrivate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != static_cast<QEvent::Type>(WM_COMNOTIFY) ||
      watched != static_cast<QObject*>(hwndowner) || notifyingcomponent != q)
    return false;
  const auto* notify = static_cast<const TComNotifyEvent*>(event);
  const unsigned int value = notify->value();
  switch (notify->code()) {
    case NOTIFY_RXDATA:
      emit q->readyRead();
      break;
    case NOTIFY_RXFAULT:
    case NOTIFY_COMEVENT:
    case NOTIFY_COMERROR:
      emit q->lineFault(notify->code(), value);
      break;
    case NOTIFY_TXCOUNT:
      if (value > 0)
        emit q->bytesWritten(value);
      break;
    case NOTIFY_TXSTATUS:
      if (value != TXSTATUS_COMPLETED_AT_ONCE) {
        // A notification of a connection that has ended finds the failure kept at its close.
        const uint64_t kept = Fconnect && txthread != nullptr
                                  ? txthread->lastfailure.load(std::memory_order_acquire)
                                  : closedfailure;
        emit q->writeFailed(value, FailureReason(value, kept));
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace kelmora
