// The keys of the window's buttons. Each of the 50 command buttons has one, active wherever the
// focus is in the window while the button shows (the port open and the page "操作" chosen):
//
//   push buttons 1 to 12   F1 to F12
//   push buttons 13 to 20  Shift+F1 to Shift+F8
//   toggle buttons 1 to 10   Ctrl+1 to Ctrl+9, Ctrl+0
//   toggle buttons 11 to 20  Alt+1 to Alt+9, Alt+0
//   toggle buttons 21 to 30  Ctrl+Alt+1 to Ctrl+Alt+9, Ctrl+Alt+0
//
// The connect and settings buttons, whose texts have no Latin letter, take Alt+O and Alt+S.
// No key needs Shift with a digit, which is another character on most keyboard layouts.
#pragma once

#include <QKeySequence>
#include <QObject>

QKeySequence PushButtonKey(int i);    // i from 1 to 20
QKeySequence ToggleButtonKey(int j);  // j from 1 to 30
QKeySequence ConnectKey();
QKeySequence SetupKey();

// Keeps a key held down from pressing its button again: the keyboard's repeats of one of the
// keys above, while the focus is in `window`, are taken as the focus widget's own keys, which
// it ignores, instead of as shortcuts. A mouse button held down clicks once; so does a key, and
// a relay behind a toggle button does not chatter.
class TKeyRepeatGuard : public QObject {
 public:
  explicit TKeyRepeatGuard(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  quint32 releasedKey_ = 0;  // the last key released in the window, and when
  quint64 releasedAt_ = 0;
};
