#include "comnotify.h"

#include <QCoreApplication>

void PostComNotify(QObject* owner, int code, unsigned int value) {
  if (owner == nullptr)
    return;
  QCoreApplication::postEvent(owner, new TComNotifyEvent(code, value));
}
