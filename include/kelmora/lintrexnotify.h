// The notification the serial component's threads post to their owner window: a Qt event of
// type WM_COMNOTIFY that carries a code (NOTIFY_*) and a value.
#pragma once

#include <QEvent>

#include "lintrexcodes.h"
#include "lintrexexport.h"

class KELMORA_LINTREX_EXPORT TComNotifyEvent : public QEvent {
 public:
  TComNotifyEvent(int code, unsigned int value)
      : QEvent(static_cast<QEvent::Type>(WM_COMNOTIFY)), code_(code), value_(value) {}
  ~TComNotifyEvent() override;
  int code() const { return code_; }
  unsigned int value() const { return value_; }

 private:
  int code_;
  unsigned int value_;
};
