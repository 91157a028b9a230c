#include "buttonkeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "controlcounts.h"

namespace {
constexpr int kFunctionKeys = 12;
constexpr int kDigits = 10;

// The n-th digit key of a row of ten, 1 to 9 and then 0, as on the keyboard.
int DigitKey(int n) {
  return n % kDigits == 0 ? Qt::Key_0 : Qt::Key_0 + n % kDigits;
}
}  // namespace

QKeySequence PushButtonKey(int i) {
  if (i < 1 || i > kPushButtonCount)
    return {};
  if (i <= kFunctionKeys)
    return QKeySequence(Qt::Key_F1 + i - 1);
  return QKeySequence(Qt::SHIFT | (Qt::Key_F1 + i - kFunctionKeys - 1));
}

QKeySequence ToggleButtonKey(int j) {
  if (j < 1 || j > kToggleButtonCount)
    return {};
  static constexpr Qt::KeyboardModifiers kRows[] = {Qt::ControlModifier, Qt::AltModifier,
                                                    Qt::ControlModifier | Qt::AltModifier};
  const Qt::KeyboardModifiers row = kRows[(j - 1) / kDigits];
  return QKeySequence(QKeyCombination(row, static_cast<Qt::Key>(DigitKey(j))));
}

QKeySequence ConnectKey() {
  return QKeySequence(Qt::ALT | Qt::Key_O);
}

QKeySequence SetupKey() {
  return QKeySequence(Qt::ALT | Qt::Key_S);
}

namespace {
// A repeat's release and the press after it come at the same moment; a person's two presses
// are tens of milliseconds apart at the very least.
constexpr quint64 kRepeatGapMs = 2;

bool IsButtonKey(QKeyCombination pressed) {
  const QKeySequence key(pressed);
  if (key == ConnectKey() || key == SetupKey())
    return true;
  for (int i = 1; i <= kPushButtonCount; ++i)
    if (key == PushButtonKey(i))
      return true;
  for (int j = 1; j <= kToggleButtonCount; ++j)
    if (key == ToggleButtonKey(j))
      return true;
  return false;
}
}  // namespace

TKeyRepeatGuard::TKeyRepeatGuard(QWidget* window) : QObject(window), window_(window) {
  qApp->installEventFilter(this);
}

bool TKeyRepeatGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyRelease)
    return false;
  auto* key = static_cast<QKeyEvent*>(event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != window_)
    return false;
  if (type == QEvent::KeyRelease) {
    releasedKey_ = key->nativeScanCode();
    releasedAt_ = key->timestamp();
    return false;
  }
  // A repeat that the platform could not tell from a new press (its release read before the
  // press that follows it) still carries the release's time.
  const bool repeat = key->isAutoRepeat() || (key->nativeScanCode() == releasedKey_ &&
                                              key->timestamp() - releasedAt_ <= kRepeatGapMs);
  if (!repeat || !IsButtonKey(key->keyCombination()))
    return false;
  // An accepted override delivers the key to the focus widget instead of the shortcut map.
  key->accept();
  return true;
}
