#include "lintrexholder.h"

#include <QPainter>
#include <QPainterPath>

#include "comnotify.h"

namespace kelmora {
class TLintrexHolderPrivate {
 public:
  std::unique_ptr<TLintrex> lx;
  bool designTime = false;
  // The `connect` value a form designer stores while it shows the holder.
  bool designConnect = false;
};
}  // namespace kelmora

TLintrexHolder::TLintrexHolder(QWidget* parent)
    : QWidget(parent), d(std::make_unique<kelmora::TLintrexHolderPrivate>()) {
  // The holder is the component's owner, so the threads' notifications come here.
  d->lx = std::make_unique<TLintrex>(this);
  TLintrex* const lx = d->lx.get();
  // The component's signals are the holder's, except `connect`'s at design time and `port`'s,
  // whose enumeration names all twenty ports here.
  QObject::connect(lx, &TLintrex::readyRead, this, &TLintrexHolder::readyRead);
  QObject::connect(lx, &TLintrex::lineFault, this, &TLintrexHolder::lineFault);
  QObject::connect(lx, &TLintrex::bytesWritten, this, &TLintrexHolder::bytesWritten);
  QObject::connect(lx, &TLintrex::writeFailed, this, &TLintrexHolder::writeFailed);
  QObject::connect(lx, &TLintrex::baudrateChanged, this, &TLintrexHolder::baudrateChanged);
  QObject::connect(lx, &TLintrex::custombaudChanged, this, &TLintrexHolder::custombaudChanged);
  QObject::connect(lx, &TLintrex::bytesizeChanged, this, &TLintrexHolder::bytesizeChanged);
  QObject::connect(lx, &TLintrex::parityChanged, this, &TLintrexHolder::parityChanged);
  QObject::connect(lx, &TLintrex::stopbitsChanged, this, &TLintrexHolder::stopbitsChanged);
  QObject::connect(lx, &TLintrex::messageBoxesChanged, this, &TLintrexHolder::messageBoxesChanged);
  QObject::connect(lx, &TLintrex::portChanged, this, [this](TLintrex::Enum_lx_port value) {
    emit portChanged(static_cast<Enum_lx_port>(value));
  });
  QObject::connect(lx, &TLintrex::connectedChanged, this, [this](bool connected) {
    if (!d->designTime)
      emit connectedChanged(connected);
  });
  setDesignTime(false);
}

// The component goes first, while this widget can still take its last notifications (the
// "DisConnected" box of its close runs an event loop that delivers them). They are not passed
// on: a form deletes the holder from QWidget's destructor, after its own class's destructor has
// run, so its slots must not be called any more.
TLintrexHolder::~TLintrexHolder() {
  blockSignals(true);
  d->lx.reset();
}

TLintrex* TLintrexHolder::lintrex() const {
  return d->lx.get();
}

// A form designer shows a form while it is being designed: ticking `connect` there, or opening
// a form where it is ticked, only stores the value (the port stays free for the program being
// designed); the program built from the form opens the port.
bool TLintrexHolder::connect() const {
  return d->designTime ? d->designConnect : d->lx->connect();
}

void TLintrexHolder::Setconnect(bool value) {
  if (!d->designTime) {
    d->lx->Setconnect(value);
    return;
  }
  if (d->designConnect == value)
    return;
  d->designConnect = value;
  emit connectedChanged(value);
}

TLintrex::Enum_lx_baudrate TLintrexHolder::baudrate() const {
  return d->lx->baudrate();
}
void TLintrexHolder::setBaudrate(TLintrex::Enum_lx_baudrate value) {
  d->lx->setBaudrate(value);
}
int TLintrexHolder::custombaud() const {
  return d->lx->custombaud();
}
void TLintrexHolder::setCustombaud(int value) {
  d->lx->setCustombaud(value);
}
TLintrex::Enum_lx_bytesize TLintrexHolder::bytesize() const {
  return d->lx->bytesize();
}
void TLintrexHolder::setBytesize(TLintrex::Enum_lx_bytesize value) {
  d->lx->setBytesize(value);
}
TLintrex::Enum_lx_parity TLintrexHolder::parity() const {
  return d->lx->parity();
}
void TLintrexHolder::setParity(TLintrex::Enum_lx_parity value) {
  d->lx->setParity(value);
}
TLintrex::Enum_lx_stopbits TLintrexHolder::stopbits() const {
  return d->lx->stopbits();
}
void TLintrexHolder::setStopbits(TLintrex::Enum_lx_stopbits value) {
  d->lx->setStopbits(value);
}
TLintrexHolder::Enum_lx_port TLintrexHolder::port() const {
  return static_cast<Enum_lx_port>(d->lx->port());
}
void TLintrexHolder::setPort(Enum_lx_port value) {
  d->lx->setPort(static_cast<TLintrex::Enum_lx_port>(value));
}
bool TLintrexHolder::messageBoxes() const {
  return d->lx->messageBoxes();
}
void TLintrexHolder::setMessageBoxes(bool on) {
  d->lx->setMessageBoxes(on);
}
QString TLintrexHolder::errorString() const {
  return d->lx->errorString();
}

bool TLintrexHolder::designTime() const {
  return d->designTime;
}

void TLintrexHolder::setDesignTime(bool on) {
  d->designTime = on;
  const int edge = on ? kIconSize : 0;
  setFixedSize(edge, edge);
  setVisible(on);
  updateGeometry();
}

QSize TLintrexHolder::sizeHint() const {
  return d->designTime ? QSize(kIconSize, kIconSize) : QSize(0, 0);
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
  if (!d->designTime)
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
