#include "trafficlistener.h"

#include <QEvent>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "historyplace.h"
#include "historywindow.h"

TTrafficListener::TTrafficListener(QWidget* form_, QTabWidget* pages, TLintrex* component,
                                   const QString& logPath)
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
  button = new QToolButton(pages);
  button->setObjectName(QStringLiteral("bthistory"));
  button->setText(tr("历史"));
  button->setToolTip(tr("收发数据的历史 (Ctrl+H)"));
  button->setAccessibleName(tr("历史"));
  button->setAutoRaise(true);
  // Out of the Tab order: the window's keyboard paths stay as they are; Ctrl+H is the key.
  button->setFocusPolicy(Qt::NoFocus);
  QObject::connect(button, &QToolButton::clicked, this, &TTrafficListener::OpenWindow);
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), form);
  QObject::connect(shortcut, &QShortcut::activated, this, &TTrafficListener::OpenWindow);
  // The page control's corner right of the tabs: the tab bar's row has room there, so the
  // button covers no control and no frame, and the page control keeps its size (the corner
  // is bounded by the tab bar's height). The labels in that room end before it.
  pages->setCornerWidget(button, Qt::TopRightCorner);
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

void TTrafficListener::OpenWindow() {
  if (!window) {
    window = new THistoryWindow(&model, &log, form);
    if (!failure.isEmpty())
      window->ShowMessage(failure);
    // Beside the main window where it fits, whole on the work area. The window manager's
    // frame around it is the main window's (known once that one was framed).
    const QRect frame = form->frameGeometry();
    const QRect inner = form->geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    if (const QScreen* screen = form->screen()) {
      // At a fractional scale factor the frames and the work area, rounded to whole pixels,
      // may each be a pixel out: a pixel more of each frame and a pixel less of room keep it
      // on the screen and off the main window.
      const qreal ratio = form->devicePixelRatioF();
      const int slack = ratio == std::floor(ratio) ? 0 : 1;
      const QMargins edge(slack, slack, slack, slack);
      const QSize wanted = window->size().grownBy(margins + edge);
      const QRect place = HistoryPlace(frame.marginsAdded(edge), wanted,
                                       screen->availableGeometry().marginsRemoved(edge));
      window->resize(place.size().shrunkBy(margins + edge));
      window->move(place.topLeft());  // a window's position is its frame's
    }
  }
  window->show();
  window->raise();
  window->activateWindow();
}
