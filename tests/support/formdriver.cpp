// Preloaded (LD_PRELOAD) into a program built from the example form, to drive it from a test
// without changing it: it answers the component's message boxes with OK, clicks the button
// "btsend" once the port is open, and reports on stdout, one line each, every box
// ("box <caption>|<text>"), the click ("clicked") and every text of the label "lbreceived"
// ("label <text>"). The line "quit" on stdin closes every window. Only Qt is linked.
#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

namespace {

void Report(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

template <typename W>
W* Find(const char* name) {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->objectName() == QLatin1String(name))
      if (auto* found = qobject_cast<W*>(widget))
        return found;
  }
  return nullptr;
}

void Look() {
  static bool clicked = false;
  static QString label;
  if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
    if (box->isVisible()) {
      Report(QStringLiteral("box %1|%2").arg(box->windowTitle(), box->text()));
      box->done(QMessageBox::Ok);
    }
    return;
  }
  QPushButton* send = Find<QPushButton>("btsend");
  if (!clicked && send != nullptr && send->isVisible() && send->isEnabled()) {
    clicked = true;
    send->click();
    Report(QStringLiteral("clicked"));
  }
  if (QLabel* shown = Find<QLabel>("lbreceived"); shown != nullptr && shown->text() != label) {
    label = shown->text();
    Report(QStringLiteral("label %1").arg(label));
  }
}

void Start() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, &Look);
  timer->start(20);
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
  QObject::connect(input, &QSocketNotifier::activated, [input] {
    char line[64] = {};
    const ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
    if (n <= 0 || QByteArray(line).startsWith("quit")) {
      input->setEnabled(false);
      QApplication::closeAllWindows();
    }
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
