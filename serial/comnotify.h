// Posting the serial component's notification (TComNotifyEvent) to its owner window, stamped
// with the connection whose threads posted it.
#pragma once

#include <cstdint>

#include "kelmora/lintrexnotify.h"

class QObject;

namespace kelmora {

// A notification as the threads post it: the public event, plus the serial number of the
// connection that was current when it was posted and whether that connection's close had
// begun. The window sees a TComNotifyEvent with the same code and value.
class TConnectionNotify : public TComNotifyEvent {
 public:
  TConnectionNotify(int code, unsigned int value, uint64_t connection, bool afterclose)
      : TComNotifyEvent(code, value), connection_(connection), afterclose_(afterclose) {}
  ~TConnectionNotify() override;

  uint64_t connection() const { return connection_; }
  bool afterclose() const { return afterclose_; }

 private:
  uint64_t connection_;
  bool afterclose_;
};

// Main thread, before a connection's threads start: a new connection serial number, stamped on
// every notification posted from here on. Returns it.
uint64_t BeginConnection();
// Main thread, when a close begins: what is posted from here on is marked as after the close.
void BeginClose();

}  // namespace kelmora

// Queues a notification for `owner`, from any thread; it is delivered later by the event loop
// of the owner's thread. A null owner drops it. The result of the post is not reported.
void PostComNotify(QObject* owner, int code, unsigned int value);
