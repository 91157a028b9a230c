#include "framefit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>

TFrameFit::TFrameFit(QWidget* window_, std::function<void(const QMargins&)> fit_)
    : QObject(window_), window(window_), fit(std::move(fit_)) {
  window->installEventFilter(this);
}

// The window manager frames the window after it is mapped and then moves it: the move is the
// first moment the frame is known.
bool TFrameFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
    Check();
  return false;
}

namespace {
// The start of a span of `length` inside [low, high]: as close to `at` as it fits, and at `low`
// where it is longer than the space.
int Clamp(int at, int length, int low, int high) {
  return std::max(low, std::min(at, high - length + 1));
}
}  // namespace

void TFrameFit::Check() {
  const QScreen* const display = window->screen();
  const QRect client = window->geometry();
  const QRect outer = window->frameGeometry();
  if (display == nullptr || !window->isVisible() || outer == client)
    return;  // no frame (yet): nothing to fit
  const QRect area = display->availableGeometry();
  if (!area.contains(outer)) {
    const QMargins frame(client.left() - outer.left(), client.top() - outer.top(),
                         outer.right() - client.right(), outer.bottom() - client.bottom());
    fit(frame);
    const QSize size = window->size().grownBy(frame);
    window->move(Clamp(outer.x(), size.width(), area.left(), area.right()),
                 Clamp(outer.y(), size.height(), area.top(), area.bottom()));
  }
  window->removeEventFilter(this);
  deleteLater();
}
