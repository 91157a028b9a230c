/*
 * Measures captions against a button's inner width and paints what fits. The button keeps the
 * whole text, and both SetCaption and the paint events derive the drawn text from it through
 * ShownCaption. The tooltip is decided only when a caption is set.
 */
#include "captionbuttons.h"

#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace {
// The width left for the caption inside the button's frame and margins.
int CaptionWidth(const QAbstractButton& button) {
  const QStyle* style = button.style();
  // Per side: a button margin of 6 and a frame of 2 give 5, leaving 65 of 75.
  const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) / 2 +
                     style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
  return button.width() - 2 * margin;
}
}  // namespace

QString ShownCaption(const QAbstractButton& button) {
  return button.fontMetrics().elidedText(button.text(), Qt::ElideRight, CaptionWidth(button),
                                         Qt::TextShowMnemonic);
}

void SetCaption(QAbstractButton* button, const QString& caption) {
  button->setText(caption);
  button->setToolTip(ShownCaption(*button) == caption ? QString() : caption);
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
  // Only the style option gets the shortened text, so text() stays whole for the next measurement.
  option.text = ShownCaption(*this);
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
