#include "sessionend.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "application.h"
#include "mainwindow.h"
#include "stopsignals.h"

TSessionEnd::TSessionEnd(TForm1* form_, int signalFd) : form(form_), fd(signalFd) {
  if (fd >= 0) {
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TSessionEnd::OnSignal);
  }
  connect(
      qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { CommitData(); },
      Qt::DirectConnection);
}

TSessionEnd::~TSessionEnd() {
  if (fd >= 0)
    ::close(fd);
}

void TSessionEnd::CommitData() {
  const bool wasUnattended = TApplication::Unattended();
  TApplication::SetUnattended(true);
  TApplication::Guarded([this] { form->SaveConfig(); });
  TApplication::SetUnattended(wasUnattended);
}

void TSessionEnd::OnSignal() {
  bool stop = false;
  while (ReadStopSignal(fd) != 0)
    stop = true;
  if (!stop || ending)
    return;  // a further signal while ending changes nothing
  ending = true;
  TApplication::SetUnattended(true);
  EndAtTopLevel();
}

// A modal box or dialog may be open, its event loop running inside some handler. It is closed
// as if dismissed, and the window is closed only once that handler has finished and control is
// back in the main event loop, so no handler runs on with the port or the window changed
// under it. The boxes that handler may still show go to standard error.
void TSessionEnd::EndAtTopLevel() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible() || !widget->isModal())
      continue;
    if (auto* dialog = qobject_cast<QDialog*>(widget))
      dialog->reject();
    else
      widget->close();
  }
  if (QThread::currentThread()->loopLevel() > 1) {
    QTimer::singleShot(0, this, &TSessionEnd::EndAtTopLevel);
    return;
  }
  status = form->close() ? 0 : 1;
  QCoreApplication::exit(status);
}
