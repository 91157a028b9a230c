// A user's session in one process: starts the main window on the config.txt of a directory,
// optionally types a caption over push button 1's, and closes the window. Run as another user
// by the permission tests. Prints "error: <text>" for each error box and "closed" when the
// window closed; exits 0 when it closed, 1 when it stayed open, 2 on wrong arguments.
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>

#include "application.h"
#include "mainwindow.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DIR [CAPTION]\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TApplication app(argc, argv);
  app.SetTitle(QStringLiteral("Kelmora"));
  const auto print = [](const char* kind) {
    return [kind](const QString& text, const QString&) {
      std::printf("%s: %s\n", kind, text.toUtf8().constData());
      std::fflush(stdout);
    };
  };
  TApplication::SetMessageBoxHook(print("box"));
  TApplication::SetErrorBoxHook(print("error"));

  TForm1 form(nullptr, QString::fromLocal8Bit(argv[1]));
  if (argc == 3)
    form.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QString::fromLocal8Bit(argv[2]));
  form.show();
  const bool closed = form.close();
  if (closed)
    std::printf("closed\n");
  return closed ? 0 : 1;
}
