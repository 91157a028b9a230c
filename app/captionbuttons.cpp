#include "captionbuttons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace {
// The button's key, which SetCaption gives back after setText has replaced it.
constexpr char kKeyProperty[] = "kelmoraKey";

// The width left for the caption inside the button's frame and margins.
int CaptionWidth(const QAbstractButton& button) {
  const QStyle* style = button.style();
  const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) / 2 +
                     style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
  return button.width() - 2 * margin;
}

// The text as drawn: "&&" is an "&", a single "&" only marks the next character.
QString WithoutMnemonic(const QString& text) {
  QString shown;
  for (qsizetype k = 0; k < text.size(); ++k) {
    if (text[k] == QLatin1Char('&') && k + 1 < text.size())
      ++k;
    shown += text[k];
  }
  return shown;
}

// What assistive technology sees of a toggle button: a check box named by its caption, ticked
// while the button is down, whose one action toggles it and reports the button's key. Qt's own
// interface for a checkable tool button reports no key.
class TToggleButtonAccessible : public QAccessibleWidget {
 public:
  explicit TToggleButtonAccessible(TToggleButton* button)
      : QAccessibleWidget(button, QAccessible::CheckBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && button()->accessibleName().isEmpty())
      return WithoutMnemonic(button()->text());
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = button()->isChecked();
    s.pressed = button()->isDown();
    return s;
  }
  QStringList actionNames() const override { return {toggleAction()}; }
  void doAction(const QString& actionName) override {
    if (actionName == toggleAction() && button()->isEnabled())
      button()->click();
  }
  QStringList keyBindingsForAction(const QString& actionName) const override {
    if (actionName != toggleAction() || button()->shortcut().isEmpty())
      return {};
    return {button()->shortcut().toString()};
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* ToggleButtonAccessible(const QString& /*className*/, QObject* object) {
  if (auto* button = dynamic_cast<TToggleButton*>(object))
    return new TToggleButtonAccessible(button);
  return nullptr;
}
}  // namespace

QString ShownCaption(const QAbstractButton& button) {
  return button.fontMetrics().elidedText(button.text(), Qt::ElideRight, CaptionWidth(button),
                                         Qt::TextShowMnemonic);
}

void SetCaption(QAbstractButton* button, const QString& caption) {
  const QKeySequence key = button->property(kKeyProperty).value<QKeySequence>();
  button->setText(caption);  // which sets the text's mnemonic as the shortcut
  button->setShortcut(key);
  if (!key.isEmpty())
    button->setToolTip(
        QStringLiteral("%1 (%2)").arg(caption, key.toString(QKeySequence::NativeText)));
  else
    button->setToolTip(ShownCaption(*button) == caption ? QString() : caption);
}

void SetKey(QAbstractButton* button, const QKeySequence& key) {
  button->setProperty(kKeyProperty, key);
  SetCaption(button, button->text());
}

TCommandButton::TCommandButton(const QString& caption) {
  // The size comes first because SetCaption measures against the current width.
  setFixedSize(75, 25);
  SetCaption(this, caption);
}

void TCommandButton::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text = ShownCaption(*this);
  painter.drawControl(QStyle::CE_PushButton, option);
}

TToggleButton::TToggleButton(const QString& caption) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(ToggleButtonAccessible);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setFixedSize(89, 22);
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  SetCaption(this, caption);
}

void TToggleButton::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.text = ShownCaption(*this);
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
  if (isChecked()) {
    // Down shows by a frame in the text's colour as well as by the style's sunken look, so the
    // state reads under any palette and without telling colours apart.
    painter.setPen(QPen(palette().color(QPalette::ButtonText), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(2, 2, -2, -2));
  }
}
