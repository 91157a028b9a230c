// The window's size on its screen.
#include <QLayout>
#include <QScreen>
#include <algorithm>

#include "mainwindow.h"

// The window opens at 638 by 517. A screen whose available area (less the window manager's
// `frame` around the window, once known) is smaller, at a large scale factor on a small
// display, gets a window of the available size: the margins above and below the controls give
// up what the layout needs beyond it, down to none. The controls keep their sizes, so on a
// smaller screen still the window stays larger than the screen.
void TForm1::FitToScreen(const QMargins& frame) {
  fitFrame = frame;
  QSize size(638, 517);
  if (const QScreen* const display = screen()) {
    const QSize available = display->availableGeometry().size().shrunkBy(frame);
    const int excess = minimumSizeHint().height() - available.height();
    if (excess > 0) {
      QMargins margins = layout()->contentsMargins();
      const int give = std::min(excess, margins.top() + margins.bottom());
      margins.setTop(margins.top() - give / 2);
      margins.setBottom(margins.bottom() - (give - give / 2));
      layout()->setContentsMargins(margins);
    }
    size = size.boundedTo(available).expandedTo(minimumSizeHint());
  }
  resize(size);
}
