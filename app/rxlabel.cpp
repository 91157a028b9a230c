#include "rxlabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

TRxLabel::TRxLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setAutoFillBackground(true);
}

void TRxLabel::paintEvent(QPaintEvent* /*e*/) {
  auto it = layouts_.find(text());
  if (it == layouts_.end()) {
    QStaticText layout(text());
    layout.setTextFormat(Qt::PlainText);
    layout.setPerformanceHint(QStaticText::AggressiveCaching);
    layout.prepare(QTransform(), font());
    it = layouts_.insert(text(), layout);
  }
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  const QRect place =
      QStyle::alignedRect(layoutDirection(), alignment(), it->size().toSize(), contentsRect());
  painter.drawStaticText(place.topLeft(), *it);
}

void TRxLabel::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange)
    layouts_.clear();
  QLabel::changeEvent(e);
}
