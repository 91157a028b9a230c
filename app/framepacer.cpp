#include "framepacer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

TFramePacer::TFramePacer(QWidget* window) : QObject(window), window_(window) {
  fallback_.setSingleShot(true);
  fallback_.setTimerType(Qt::PreciseTimer);
  connect(&fallback_, &QTimer::timeout, this, [this] { PaintNow(); });
  // The main thread's dispatcher: the pacer lives on the window's thread.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { PaintIfDue(); });
  window_->installEventFilter(this);
}

// Qt asks a window to paint what is marked with one queued UpdateRequest, and asks no more
// until that request has been handled; a request held back here therefore collects every later
// change until it is let through.
bool TFramePacer::eventFilter(QObject* watched, QEvent* e) {
  if (watched != window_ || e->type() != QEvent::UpdateRequest || sending_)
    return false;
  if (!lastPaint_.isValid() || lastPaint_.elapsed() >= kFrameMs) {
    lastPaint_.start();
    return false;
  }
  if (!held_) {
    held_ = true;
    fallback_.start(
        static_cast<int>(std::max<qint64>(kMaxWaitMs, kFrameMs - lastPaint_.elapsed())));
  }
  return true;
}

// The loop is about to sleep, or to take what is queued: a held paint whose frame is due is
// queued behind what is already there, so it shows the changes those events make (the state a
// woken loop has just been handed) instead of painting the older state first.
void TFramePacer::PaintIfDue() {
  if (!held_ || lastPaint_.elapsed() < kFrameMs)
    return;
  held_ = false;
  fallback_.stop();
  QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest));
}

void TFramePacer::PaintNow() {
  fallback_.stop();
  held_ = false;
  lastPaint_.start();
  QEvent request(QEvent::UpdateRequest);
  sending_ = true;
  QCoreApplication::sendEvent(window_, &request);
  sending_ = false;
}
