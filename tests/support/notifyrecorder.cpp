/*
 * Collects the WM_COMNOTIFY events delivered to the widget as pairs in one list, which grows while
 * WaitFor or Settle runs the event loop.
 */
#include "notifyrecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "comnotify.h"
#include "qtmain.h"

bool TNotifyRecorder::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(WM_COMNOTIFY)) {
    const auto* note = static_cast<TComNotifyEvent*>(e);
    notes.emplace_back(note->code(), note->value());
    return true;
  }
  return QWidget::event(e);
}

// Notes already in the list count too, so `count` is a total.
bool TNotifyRecorder::WaitFor(size_t count, int timeoutMs) {
  return ProcessEventsUntil([&] { return notes.size() >= count; }, timeoutMs);
}

void TNotifyRecorder::Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
