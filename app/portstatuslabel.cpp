#include "portstatuslabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>

#include "Lintrex.h"
#include "tabstriproom.h"

namespace {
constexpr int kGap = 8;  // between this text and the failure's
}

TPortStatusLabel::TPortStatusLabel(QTabWidget* pages_, QLabel* failure_)
    : QLabel(pages_), pages(pages_), failure(failure_) {
  setObjectName(QStringLiteral("lbport"));
  pages->installEventFilter(this);
  pages->tabBar()->installEventFilter(this);
  // The failure's text changes without a show or hide: its paint says when.
  failure->installEventFilter(this);
  Place();
}

void TPortStatusLabel::Follow(TLintrex* lx) {
  QObject::connect(lx, &TLintrex::connectedChanged, this, [this, lx](bool connected) {
    returnShown.stop();
    SetStatus(connected ? lx->linestatus() : QString());
  });
  // Shown at once and without a box: the user sees why a click does nothing now.
  QObject::connect(lx, &TLintrex::deviceRemoved, this, [this, lx] {
    returnShown.stop();
    SetStatus(QCoreApplication::translate("TPortStatusLabel", "%1：设备已移除，等待重新连接")
                  .arg(lx->portname()));
  });
  QObject::connect(lx, &TLintrex::deviceReturned, this, [this, lx] {
    SetStatus(
        QCoreApplication::translate("TPortStatusLabel", "%1：设备已重新连接").arg(lx->portname()));
    returnShown.start();
  });
  returnShown.setSingleShot(true);
  returnShown.setInterval(kReturnShownMs);
  QObject::connect(&returnShown, &QTimer::timeout, this,
                   [this, lx] { SetStatus(lx->connect() ? lx->linestatus() : QString()); });
}

void TPortStatusLabel::SetStatus(const QString& text) {
  status = text;
  setToolTip(status);
  setAccessibleName(status);
  Place();
}

QString TPortStatusLabel::Shown() const {
  int room = width();
  if (failure->isVisible() && !failure->text().isEmpty())
    room -= failure->fontMetrics().horizontalAdvance(failure->text()) + kGap;
  return room > 0 ? fontMetrics().elidedText(status, Qt::ElideMiddle, room) : QString();
}

bool TPortStatusLabel::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::LayoutRequest:
      Place();
      break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Paint:
      // Only a change of what the failure shows: a repaint of this label repaints the failure
      // above it too, which must not ask for another.
      if (watched == failure) {
        const QString seen = failure->isVisible() ? failure->text() : QString();
        if (seen != failureSeen) {
          failureSeen = seen;
          update();
        }
      }
      break;
    default:
      break;
  }
  return QLabel::eventFilter(watched, e);
}

void TPortStatusLabel::paintEvent(QPaintEvent* /*e*/) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, Shown());
}

void TPortStatusLabel::Place() {
  const QRect room = TabStripRoom(pages);
  setGeometry(room);
  setVisible(!status.isEmpty() && room.width() > 0);
  update();
}
