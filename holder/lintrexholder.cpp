#include "lintrexholder.h"

#include <QPainter>
#include <QPainterPath>
#include <unordered_map>

#include "comnotify.h"

namespace {
// The `connect` value a form designer stores for each holder it shows. Kept apart from the
// holder's fields, whose layout programs built against the library rely on. Main thread only.
std::unordered_map<const TLintrexHolder*, bool>& DesignConnect() {
  static std::unordered_map<const TLintrexHolder*, bool> stored;
  return stored;
}
}  // namespace

TLintrexHolder::TLintrexHolder(QWidget* parent)
    // The holder is the component's owner, so the threads' notifications come here.
    : QWidget(parent), lx_(std::make_unique<TLintrex>(this)) {
  setDesignTime(false);
}

// The component goes first, while this widget can still take its last notifications (the
// "DisConnected" box of its close runs an event loop that delivers them). They are not passed
// on: a form deletes the holder from QWidget's destructor, after its own class's destructor has
// run, so its slots must not be called any more.
TLintrexHolder::~TLintrexHolder() {
  blockSignals(true);
  DesignConnect().erase(this);
  lx_.reset();
}

// A form designer shows a form while it is being designed: ticking `connect` there, or opening
// a form where it is ticked, only stores the value (the port stays free for the program being
// designed); the program built from the form opens the port.
bool TLintrexHolder::connect() const {
  if (designTime_) {
    const auto found = DesignConnect().find(this);
    return found != DesignConnect().end() && found->second;
  }
  return lx_->connect();
}

void TLintrexHolder::Setconnect(bool value) {
  if (designTime_) {
    DesignConnect()[this] = value;
    return;
  }
  lx_->Setconnect(value);
}

void TLintrexHolder::setDesignTime(bool on) {
  designTime_ = on;
  const int edge = on ? kIconSize : 0;
  setFixedSize(edge, edge);
  setVisible(on);
  updateGeometry();
}

QSize TLintrexHolder::sizeHint() const {
  return designTime_ ? QSize(kIconSize, kIconSize) : QSize(0, 0);
}

bool TLintrexHolder::event(QEvent* event) {
  if (event->type() == static_cast<QEvent::Type>(WM_COMNOTIFY)) {
    const auto* notify = static_cast<const TComNotifyEvent*>(event);
    emit comnotify(notify->code(), notify->value());
    return true;
  }
  return QWidget::event(event);
}

void TLintrexHolder::paintEvent(QPaintEvent*) {
  if (!designTime_)
    return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, icon(kIconSize));
}

// A nine-pin serial connector on a dark blue tile.
QPixmap TLintrexHolder::icon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 28.0, size / 28.0);
  painter.setPen(QPen(QColor(0x1b, 0x3a, 0x6b), 1));
  painter.setBrush(QColor(0x2f, 0x5f, 0xa8));
  painter.drawRoundedRect(QRectF(0.5, 0.5, 27, 27), 4, 4);

  QPainterPath shell;
  shell.moveTo(4, 9);
  shell.lineTo(24, 9);
  shell.lineTo(21, 19);
  shell.lineTo(7, 19);
  shell.closeSubpath();
  painter.setPen(QPen(Qt::white, 1));
  painter.setBrush(QColor(0xe8, 0xee, 0xf6));
  painter.drawPath(shell);

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1b, 0x3a, 0x6b));
  for (int pin = 0; pin < 5; ++pin)
    painter.drawEllipse(QPointF(8 + pin * 3, 12), 1, 1);
  for (int pin = 0; pin < 4; ++pin)
    painter.drawEllipse(QPointF(9.5 + pin * 3, 16), 1, 1);
  return pixmap;
}
