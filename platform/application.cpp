#include "application.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <cstdio>
#include <utility>

#include "tsan.h"

namespace {
TApplication::BoxHook& MessageBoxHook() {
  static TApplication::BoxHook hook;
  return hook;
}
TApplication::BoxHook& ErrorBoxHook() {
  static TApplication::BoxHook hook;
  return hook;
}
// The application's title and whether boxes go to standard error instead. Main thread only,
// as every box.
QString& TitleState() {
  static QString title;
  return title;
}
bool unattendedState = false;

void PrintLine(const QString& text) {
  std::fprintf(stderr, "kelmora: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// The width a window manager's frame needs to show `caption` whole: the caption in a bold
// face somewhat larger than the application's (title bars commonly use one), and room for the
// frame's icon and its buttons, about a title bar's height each.
int CaptionWidth(const QString& caption) {
  QFont font = QApplication::font();
  font.setBold(true);
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * 1.25);
  const QFontMetrics metrics(font);
  constexpr int kFrameControls = 6;  // icon, iconify, maximize, close, and the padding
  return metrics.horizontalAdvance(caption) + kFrameControls * 2 * metrics.height();
}

// The informative text of the message box being shown.
QString& InformativeState() {
  static QString informative;
  return informative;
}

void ShowModalBox(QMessageBox::Icon icon, const QString& text, const QString& caption,
                  const QString& informative = {}) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
  box.setInformativeText(informative);
  // After the informative text, so that both read as plain text (a path may hold '<').
  box.setTextFormat(Qt::PlainText);
  // QMessageBox sizes itself to its text alone, so a short text ("Connected") leaves a frame
  // too narrow for its caption, which the window manager then cuts to nothing. A spacer across
  // the box's grid widens it; the text stays where it was.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(
        new QSpacerItem(CaptionWidth(caption), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TApplication::SetTitle(const QString& title) {
  TitleState() = title;
  // applicationDisplayName() follows the application name. Setting the display name itself
  // would make the X11 and Wayland plugins append it to every window title ("Tavrel — Kelmora").
  setApplicationName(title);
  setDesktopFileName(title.toLower());
}

QString TApplication::Title() {
  return TitleState();
}

void TApplication::SetUnattended(bool unattended) {
  unattendedState = unattended;
}

bool TApplication::Unattended() {
  return unattendedState;
}

void TApplication::MessageBox(const QString& text, const QString& caption,
                              const QString& informative) {
  if (Unattended()) {
    PrintLine(caption + QStringLiteral(": ") + text);
    return;
  }
  // A box's event loop may show another box: each keeps its own informative text.
  const QString outer = std::exchange(InformativeState(), informative);
  struct TRestore {
    QString previous;
    ~TRestore() { InformativeState() = previous; }
  } restore{outer};
  if (MessageBoxHook()) {
    MessageBoxHook()(text, caption);
    return;
  }
  ShowModalBox(QMessageBox::NoIcon, text, caption, informative);
}

QString TApplication::MessageBoxInformative() {
  return InformativeState();
}

QString TApplication::ExceptionText(const QString& message) {
  if (!message.isEmpty() && message.back() > QChar(u'.'))
    return message + u'.';
  return message;
}

void TApplication::ShowException(const std::exception& error) {
  const QString text = ExceptionText(QString::fromUtf8(error.what()));
  if (Unattended()) {
    PrintLine(text);
    return;
  }
  if (ErrorBoxHook()) {
    ErrorBoxHook()(text, Title());
    return;
  }
  ShowModalBox(QMessageBox::Critical, text, Title());
}

TApplication::BoxHook TApplication::SetMessageBoxHook(BoxHook hook) {
  BoxHook previous = std::move(MessageBoxHook());
  MessageBoxHook() = std::move(hook);
  return previous;
}

TApplication::BoxHook TApplication::SetErrorBoxHook(BoxHook hook) {
  BoxHook previous = std::move(ErrorBoxHook());
  ErrorBoxHook() = std::move(hook);
  return previous;
}

void TApplication::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowException(Exception("Unknown exception"));
  }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  TsanAcquire(event);  // an event posted from a worker thread
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowException(Exception("Unknown exception"));
  }
  return true;
}
