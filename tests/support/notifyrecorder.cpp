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
  // At least one pass: a main thread that a loaded machine runs late may find its time over
  // before it looked, and the events already posted must still arrive.
  do
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  while (timer.elapsed() < ms);
}
