#include "trafficlistener.h"

#include <QEvent>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QWidget>
#include <cstdio>

#include "historywindow.h"

TTrafficListener::TTrafficListener(QWidget* form_, TLintrex* component, const QString& logPath)
    : QObject(form_),
      form(form_),
      model(this),
      log([this](const QString& message) { LogFailed(message); }) {
  setObjectName(QStringLiteral("trafficlistener"));
  QObject::connect(component, &TLintrex::traffic, this, &TTrafficListener::Take);
  if (!logPath.isEmpty() && !log.Open(logPath)) {
    std::fprintf(stderr, "kelmora: cannot open the log %s: %s\n", logPath.toLocal8Bit().constData(),
                 log.Error().toLocal8Bit().constData());
  }
  button = new QToolButton(form);
  button->setObjectName(QStringLiteral("bthistory"));
  button->setText(tr("History"));
  button->setToolTip(tr("The traffic's history (Ctrl+H)"));
  button->setAccessibleName(tr("History"));
  button->setAutoRaise(true);
  // Out of the Tab order: the window's keyboard paths stay as they are; Ctrl+H is the key.
  button->setFocusPolicy(Qt::NoFocus);
  QObject::connect(button, &QToolButton::clicked, this, &TTrafficListener::OpenWindow);
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), form);
  QObject::connect(shortcut, &QShortcut::activated, this, &TTrafficListener::OpenWindow);
  form->installEventFilter(this);
  PlaceButton();
}

// The window's close flushes the log with the rest: nothing is lost that was reported.
TTrafficListener::~TTrafficListener() {
  delete window;  // it shows this object's model and log
  log.Close();
}

void TTrafficListener::Take(TLintrex::TrafficKind kind, qint64 usecs, const QByteArray& bytes,
                            unsigned int value) {
  TTrafficRecord record{kind, usecs, bytes, value};
  log.Append(record);
  model.Append(std::move(record));
}

void TTrafficListener::LogFailed(const QString& message) {
  failure = message;
  if (window)
    window->ShowMessage(message);
}

bool TTrafficListener::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form && event->type() == QEvent::Resize)
    PlaceButton();
  return QObject::eventFilter(watched, event);
}

void TTrafficListener::PlaceButton() {
  const QSize size = button->sizeHint();
  button->setGeometry(form->width() - size.width(), form->height() - size.height(), size.width(),
                      size.height());
  button->raise();
}

void TTrafficListener::OpenWindow() {
  if (!window) {
    window = new THistoryWindow(&model, &log, form);
    if (!failure.isEmpty())
      window->ShowMessage(failure);
    // Beside the main window, right of it or else left of it, on its screen; where neither
    // has room, at the screen's right edge.
    const QRect frame = form->frameGeometry();
    QPoint place(frame.right() + 1, frame.top());
    if (const QScreen* screen = form->screen()) {
      const QRect room = screen->availableGeometry();
      if (place.x() + window->width() > room.right()) {
        place.setX(frame.left() - window->width() >= room.left()
                       ? frame.left() - window->width()
                       : std::max(room.left(), room.right() - window->width()));
      }
    }
    window->move(place);
  }
  window->show();
  window->raise();
  window->activateWindow();
}
