/*
 * Posts notifications into the owner's Qt event queue.
 */
#include "comnotify.h"

#include <QCoreApplication>

#include "tsan.h"

void PostComNotify(QObject* owner, int code, unsigned int value) {
  if (owner == nullptr)
    return;
  auto* event = new TComNotifyEvent(code, value);
  // Must precede postEvent: afterwards Qt may already have deleted the event.
  TsanRelease(event);
  QCoreApplication::postEvent(owner, event);
}
