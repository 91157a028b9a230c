/// @file lintrexnotify.h
/// The notification the serial component's threads post to their owner window: a Qt event of
/// type WM_COMNOTIFY that carries a code (NOTIFY_*) and a value. A window that owns a TLintrex
/// receives these in its event() override; TLintrex also emits a signal for each.
#pragma once

#include <QEvent>

#include "lintrexcodes.h"
#include "lintrexexport.h"

/// One notification of the component: a code and its value.
class KELMORA_LINTREX_EXPORT TComNotifyEvent : public QEvent {
 public:
  /// A notification with `code` (NOTIFY_*) and `value`.
  TComNotifyEvent(int code, unsigned int value)
      : QEvent(static_cast<QEvent::Type>(WM_COMNOTIFY)), code_(code), value_(value) {}
  /// Destroys the notification.
  ~TComNotifyEvent() override;
  /// The notification code, one of NOTIFY_* (programs ignore codes they do not know).
  int code() const { return code_; }
  /// The value: a count, a RXFAULT_* or TXSTATUS_* value, or EV_* or CE_* flags.
  unsigned int value() const { return value_; }

 private:
  int code_;
  unsigned int value_;
};
