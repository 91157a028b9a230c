// Preloaded (LD_PRELOAD) into a program built from the example form, to drive it from a test
// without changing it. It reports on stdout, one line each, every message box ("box
// <caption>|<text>", answered with OK) and every new text of a label whose name starts with
// "lb" ("label <name> <text>"). Lines on stdin drive it: "click <name>" clicks that push
// button ("clicked <name>", or "disabled <name>" when it cannot be clicked), "quit" closes every
// window. Only Qt is linked.
#include <unistd.h>

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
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
W* Find(const QString& name) {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->objectName() == name)
      if (auto* found = qobject_cast<W*>(widget))
        return found;
  }
  return nullptr;
}

void Look() {
  static QHash<QString, QString> shown;
  if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
    if (box->isVisible()) {
      Report(QStringLiteral("box %1|%2").arg(box->windowTitle(), box->text()));
      box->done(QMessageBox::Ok);
    }
    return;
  }
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (label == nullptr || !label->objectName().startsWith(QLatin1String("lb")))
      continue;
    auto last = shown.find(label->objectName());
    if (last == shown.end() || *last != label->text()) {
      shown.insert(label->objectName(), label->text());
      Report(QStringLiteral("label %1 %2").arg(label->objectName(), label->text()));
    }
  }
}

void Command(const QString& line) {
  if (line.startsWith(QLatin1String("quit"))) {
    QApplication::closeAllWindows();
    return;
  }
  if (line.startsWith(QLatin1String("click "))) {
    const QString name = line.mid(6).trimmed();
    QPushButton* button = Find<QPushButton>(name);
    if (button == nullptr || !button->isVisible() || !button->isEnabled()) {
      Report(QStringLiteral("disabled %1").arg(name));
      return;
    }
    // The click runs from the event loop, as a user's does: a slot may run a modal loop.
    QTimer::singleShot(0, button, &QPushButton::click);
    Report(QStringLiteral("clicked %1").arg(name));
  }
}

void Start() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, &Look);
  timer->start(20);
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
  QObject::connect(input, &QSocketNotifier::activated, [input] {
    static QByteArray pending;
    char chunk[256] = {};
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      input->setEnabled(false);
      QApplication::closeAllWindows();
      return;
    }
    pending.append(chunk, static_cast<int>(n));
    for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      Command(QString::fromUtf8(pending.left(end)));
      pending.remove(0, end + 1);
    }
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
