// The notification that the serial component's threads post to their owner window.
#pragma once

#include <QEvent>

class QObject;

// Event type of a line notification: 0x8196, the application message base 0x8000 plus 406.
// It lies in Qt's user range, so no event of Qt's own carries this number.
inline constexpr int WM_COMNOTIFY = 0x8196;

// Notification codes (first parameter); the second parameter is a value.
enum : int {
  NOTIFY_RXDATA = 1,
  NOTIFY_RXFAULT = 2,
  NOTIFY_COMEVENT = 3,
  NOTIFY_COMERROR = 4,
  NOTIFY_TXCOUNT = 5,
  NOTIFY_TXSTATUS = 6,
};

class TComNotifyEvent : public QEvent {
 public:
  TComNotifyEvent(int code, unsigned int value)
      : QEvent(static_cast<QEvent::Type>(WM_COMNOTIFY)), code_(code), value_(value) {}
  int code() const { return code_; }
  unsigned int value() const { return value_; }

 private:
  int code_;
  unsigned int value_;
};

// Queues a notification for `owner`, from any thread; it is delivered later by the event loop
// of the owner's thread. A null owner drops it. The result of the post is not reported.
void PostComNotify(QObject* owner, int code, unsigned int value);
