// The application object: title, the modal message box, and the default error display that
// catches what escapes an event handler. Both boxes go through hooks that tests replace, so
// that no test ever shows a blocking box.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

// The platform's exception class; every error the application itself raises derives from it.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TApplication : public QApplication {
  Q_OBJECT
 public:
  using BoxHook = std::function<void(const QString& text, const QString& caption)>;

  TApplication(int& argc, char** argv);

  void Initialize() {}
  // The name of the application wherever the desktop shows one, and the caption of the
  // default error display. Window titles stay as each window sets them.
  void SetTitle(const QString& title);
  static QString Title();

  // A modal box with `text`, `caption` and an OK button; returns when it is dismissed. A
  // non-empty `informative` stands beneath the text (QMessageBox's informative text).
  static void MessageBox(const QString& text, const QString& caption,
                         const QString& informative = {});
  // The informative text of the message box being shown, for a hook that records boxes;
  // empty outside MessageBox.
  static QString MessageBoxInformative();
  // The default error display: a modal error box captioned with the title, showing the
  // message with a full stop appended when its last character comes after '.'.
  static void ShowException(const std::exception& error);
  static QString ExceptionText(const QString& message);

  // While set, nobody is at the window to answer a box (the program is ending on a signal, or
  // the desktop session is ending): the message box and the error display write their text
  // to standard error instead of waiting for a click.
  static void SetUnattended(bool unattended);
  static bool Unattended();

  // Replace the boxes (null restores the real ones); each returns the previous hook.
  static BoxHook SetMessageBoxHook(BoxHook hook);
  static BoxHook SetErrorBoxHook(BoxHook hook);

  // Runs `handler` and shows anything it throws in the default error display, so no exception
  // ever leaves an event handler into Qt.
  static void Guarded(const std::function<void()>& handler);

  // Backstop for exceptions thrown by event overrides that are not wrapped in Guarded.
  bool notify(QObject* receiver, QEvent* event) override;
};
