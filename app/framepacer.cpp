#include "framepacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

TFramePacer::TFramePacer(QWidget* window) : QObject(window), window_(window) {
  due_.setSingleShot(true);
  due_.setTimerType(Qt::PreciseTimer);
  connect(&due_, &QTimer::timeout, this, [this] { PaintNow(); });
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
  if (!due_.isActive())
    due_.start(static_cast<int>(std::min<qint64>(kFrameMs - lastPaint_.elapsed(), kMaxWaitMs)));
  return true;
}

void TFramePacer::PaintNow() {
  lastPaint_.start();
  QEvent request(QEvent::UpdateRequest);
  sending_ = true;
  QCoreApplication::sendEvent(window_, &request);
  sending_ = false;
}
