#include "comnotify.h"

#include <QCoreApplication>

#include "tsan.h"

// Out of line, so that the class's virtual table lives in one place: the library.
TComNotifyEvent::~TComNotifyEvent() = default;

void PostComNotify(QObject* owner, int code, unsigned int value) {
  if (owner == nullptr)
    return;
  auto* event = new TComNotifyEvent(code, value);
  TsanRelease(event);
  QCoreApplication::postEvent(owner, event);
}
