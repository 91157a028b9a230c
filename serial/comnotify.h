// Posting the serial component's notification (TComNotifyEvent) to its owner window.
#pragma once

#include "kelmora/lintrexnotify.h"

class QObject;

// Queues a notification for `owner`, from any thread; it is delivered later by the event loop
// of the owner's thread. A null owner drops it. The result of the post is not reported.
void PostComNotify(QObject* owner, int code, unsigned int value);
