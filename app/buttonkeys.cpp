#include "buttonkeys.h"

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
