// A user's session in one process: starts the main window on the config.txt of a directory,
// optionally changes values, and closes the window. Run as another user by the permission
// tests, and two at a time by the tests of copies sharing one file.
//
//   saveprobe DIR [CAPTION] [--type K=TEXT]... [--wait]
//
// CAPTION is set as push button 1's caption. --type types TEXT with key events over the edit
// of config line K (1 to 160), replacing its text. --wait prints "loaded" once the window is
// built and edited, and closes it only when a line arrives on standard input.
//
// Prints "error: <text>" for each error box and "closed" when the window closed; exits 0 when
// it closed, 1 when it stayed open, 2 on wrong arguments.
#include <QKeyEvent>
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "application.h"
#include "editnumbers.h"
#include "mainwindow.h"

namespace {

struct TTyping {
  int line = 0;
  QString text;
};

// The number of the edit that holds config line `k`: the push buttons' caption and command,
// then the toggle buttons' up caption, up command, down caption and down command.
int EditOfLine(int k) {
  if (k <= 40) {
    const int i = (k + 1) / 2;
    return k % 2 == 1 ? PushCaptionEdit(i) : CommandEdit(PushCaptionEdit(i));
  }
  const int j = (k - 41) / 4 + 1;
  switch ((k - 41) % 4) {
    case 0:
      return UpCaptionEdit(j);
    case 1:
      return CommandEdit(UpCaptionEdit(j));
    case 2:
      return DownCaptionEdit(j);
    default:
      return CommandEdit(DownCaptionEdit(j));
  }
}

// Selects the edit's text and types `text` over it, one key event a character.
void TypeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(edit, &del);
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(edit, &release);
  }
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s DIR [CAPTION] [--type K=TEXT]... [--wait]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return Usage(argv[0]);
  const char* caption = nullptr;
  std::vector<TTyping> typings;
  bool wait = false;
  for (int a = 2; a < argc; ++a) {
    if (std::strcmp(argv[a], "--wait") == 0) {
      wait = true;
    } else if (std::strcmp(argv[a], "--type") == 0 && a + 1 < argc) {
      const QString typing = QString::fromLocal8Bit(argv[++a]);
      const qsizetype eq = typing.indexOf(QLatin1Char('='));
      const int line = typing.left(eq).toInt();
      if (eq < 0 || line < 1 || line > kConfigValueCount)
        return Usage(argv[0]);
      typings.push_back({line, typing.mid(eq + 1)});
    } else if (caption == nullptr) {
      caption = argv[a];
    } else {
      return Usage(argv[0]);
    }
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
  form.show();
  if (caption != nullptr) {
    form.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QString::fromLocal8Bit(caption));
  }
  for (const TTyping& typing : typings) {
    TypeInto(form.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(EditOfLine(typing.line))),
             typing.text);
  }
  if (wait) {
    std::printf("loaded\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
      return 2;
  }
  const bool closed = form.close();
  if (closed)
    std::printf("closed\n");
  return closed ? 0 : 1;
}
