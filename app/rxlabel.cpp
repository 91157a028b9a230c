#include "rxlabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QStaticText>
#include <QStyle>
#include <array>

namespace {
// More than the receive display ever shows; a label given other texts starts over.
constexpr qsizetype kMaxLooks = 300;
}  // namespace

TRxLabel::TRxLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  // Opaque, and its background part of its picture: Qt paints nothing behind it and opens no
  // second painter to fill the background first.
  setAutoFillBackground(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

const QString& TRxLabel::TextFor(unsigned char v) {
  static const std::array<QString, 256> texts = [] {
    std::array<QString, 256> t;
    for (unsigned int b = 0; b < t.size(); ++b)
      t[b] = QString::asprintf("%03d 0x%02X", b, b);
    return t;
  }();
  return texts[v];
}

const QString& TRxLabel::SpokenFor(unsigned char v) {
  static const std::array<QString, 256> texts = [] {
    std::array<QString, 256> t;
    const QString sentence = QCoreApplication::translate("TRxLabel", "Received %1, hex %2");
    for (unsigned int b = 0; b < t.size(); ++b)
      t[b] = sentence.arg(b).arg(QString::asprintf("%02X", b));
    return t;
  }();
  return texts[v];
}

void TRxLabel::paintEvent(QPaintEvent* /*e*/) {
  const qreal ratio = devicePixelRatioF();
  const TPlace place{ratio, size(), contentsRect(), alignment(), layoutDirection()};
  if (!(place == place_)) {
    looks_.clear();
    place_ = place;
  }
  auto it = looks_.constFind(text());
  if (it == looks_.constEnd()) {
    if (looks_.size() >= kMaxLooks)
      looks_.clear();
    QPixmap look(size() * ratio);
    look.setDevicePixelRatio(ratio);
    QPainter painter(&look);
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    QStaticText layout(text());
    layout.setTextFormat(Qt::PlainText);
    layout.prepare(QTransform(), font());
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect at =
        QStyle::alignedRect(layoutDirection(), alignment(), layout.size().toSize(), contentsRect());
    painter.drawStaticText(at.topLeft(), layout);
    painter.end();
    it = looks_.insert(text(), look);
  }
  QPainter(this).drawPixmap(0, 0, *it);
}

// What a picture shows depends on the font, the colours, the style and the size.
void TRxLabel::changeEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
      looks_.clear();
      break;
    default:
      break;
  }
  QLabel::changeEvent(e);
}
