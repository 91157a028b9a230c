#include "framefit.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "layoutroom.h"
#include "scrolledcontents.h"

namespace {

// True where logical pixels are not device pixels. Qt then rounds the work area, the frame
// (whose sides the window manager draws in device pixels, 5 at the bottom under openbox) and
// the window's place to whole logical pixels, and the window's size back to device pixels,
// each by up to half a pixel.
bool Scaled(const QScreen* display) {
  return display->devicePixelRatio() != 1.0;
}

// The work area less the frame. On a scaled screen two logical pixels less cover every
// rounding (1366x768 at 1.5 ran one device pixel past the bottom, 1336x892 at 2 too), one on
// each side where Place puts the frame.
QSize UsableArea(const QScreen* display, const QMargins& frame) {
  QSize area = display->availableGeometry().size().shrunkBy(frame);
  if (Scaled(display))
    area -= QSize(2, 2);
  return area;
}

// The most room (in sixteenths) whose least extent `needed` is within `available`, or -1
// where none is. The least extent grows with the room.
int MostRoomWithin(const std::function<int(int)>& needed, int available) {
  if (needed(kRoomWhole) <= available)
    return kRoomWhole;
  if (needed(0) > available)
    return -1;
  int fits = 0;
  int tooMuch = kRoomWhole;
  while (tooMuch - fits > 1) {
    const int keep = (fits + tooMuch) / 2;
    (needed(keep) <= available ? fits : tooMuch) = keep;
  }
  return fits;
}

// The start of a span of `length` inside [low, high]: as close to `at` as it fits, and at `low`
// where it is longer than the space.
int Clamp(int at, int length, int low, int high) {
  return std::max(low, std::min(at, high - length + 1));
}

// Moves the window's frame (`frame` around it) into the work area, as little as it can.
void Place(QWidget* window, const QMargins& frame) {
  const QScreen* const display = window->screen();
  QRect area = display->availableGeometry();
  if (Scaled(display))
    area.adjust(1, 1, -1, -1);
  const QRect outer = window->frameGeometry();
  const QSize size = window->size().grownBy(frame);
  window->move(Clamp(outer.x(), size.width(), area.left(), area.right()),
               Clamp(outer.y(), size.height(), area.top(), area.bottom()));
}

// Runs the window's layout until the least size it gives the window is the window's least size
// hint. A first run still reads the least sizes that the layouts inside it cached before, and
// learns the new ones only as it lays them out.
void Settle(QWidget* window) {
  QLayout* const layout = window->layout();
  if (layout == nullptr)
    return;
  layout->activate();
  for (int run = 0; run < 3 && layout->sizeConstraint() == QLayout::SetDefaultConstraint &&
                    window->minimumSize() != window->minimumSizeHint();
       ++run) {
    layout->invalidate();
    layout->activate();
  }
}

}  // namespace

void FitWindow(QWidget* window, QSize opening, const QMargins& frame) {
  const QScreen* const display = window->screen();
  if (display == nullptr) {
    window->resize(opening);
    return;
  }
  const QSize area = UsableArea(display, frame);
  // The least size is known once the window's layout has run on what it holds now.
  Settle(window);
  if (RoomWhole(window) && window->minimumSizeHint().boundedTo(area) == window->minimumSizeHint()) {
    window->resize(opening.boundedTo(area).expandedTo(window->minimumSizeHint()));
    return;  // the usual case: the window fits with all its room
  }
  // The least size the window takes with that room. Its layout runs at once, as it would at
  // the next pass of the event loop: only then have the layouts inside it all learnt of the
  // room. While the search runs, the layout leaves the window's size alone: each resize of a
  // framed window goes to the window manager, which may apply them out of turn.
  QLayout* const layout = window->layout();
  const QLayout::SizeConstraint constraint =
      layout != nullptr ? layout->sizeConstraint() : QLayout::SetDefaultConstraint;
  const auto leastWith = [window, layout](int across, int down) {
    KeepRoom(window, across, down);
    if (layout != nullptr)
      layout->activate();
    return window->minimumSizeHint();
  };
  if (layout != nullptr)
    layout->setSizeConstraint(QLayout::SetNoConstraint);
  const int across =
      MostRoomWithin([&](int keep) { return leastWith(keep, kRoomWhole).width(); }, area.width());
  const int down = MostRoomWithin(
      [&](int keep) { return leastWith(std::max(across, 0), keep).height(); }, area.height());
  KeepRoom(window, std::max(across, 0), std::max(down, 0));
  if (layout != nullptr)
    layout->setSizeConstraint(constraint);
  Settle(window);  // the window's least size, which a resize keeps to
  const QSize least = window->minimumSizeHint();
  if ((across < 0 || down < 0) && ScrollContents(window)) {
    std::fprintf(stderr,
                 "kelmora: the window needs at least %dx%d, more than the %dx%d of the work area "
                 "even without the room between its controls: they scroll inside the window\n",
                 least.width(), least.height(), area.width(), area.height());
    std::fflush(stderr);
    FitWindow(window, opening, frame);  // with its room again, inside the scroll area
    return;
  }
  window->resize(opening.boundedTo(area).expandedTo(least));
}

TFrameFit::TFrameFit(QWidget* window_, std::function<void(const QMargins&)> fit_)
    : QObject(window_), window(window_), fit(std::move(fit_)) {
  window->installEventFilter(this);
}

// The window manager frames the window after it is mapped and then moves it: the move is the
// first moment the frame is known. A control shown or hidden asks the window to lay itself out
// again, with a new least size; a resize may have made it larger than the work area.
bool TFrameFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window)
    return false;
  if (!framed && event->type() == QEvent::Show)
    WatchForTheFrame();
  if (!framed && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
    Check();
  else if (framed && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
    Refit();
  return false;
}

// The move that frames the window may reach Qt before the frame's extents do, and nothing moves
// after: so the window looks again a few times a second until it knows its frame, for as long
// as a window manager takes to frame a window on a busy machine.
void TFrameFit::WatchForTheFrame() {
  auto* watch = new QTimer(this);
  watch->setInterval(kFrameWatchMs);
  int looks = 0;
  connect(watch, &QTimer::timeout, this, [this, watch, looks]() mutable {
    Check();
    if (framed || ++looks >= kFrameWatchLooks) {
      watch->stop();
      watch->deleteLater();
    }
  });
  watch->start();
}

void TFrameFit::Check() {
  const QScreen* const display = window->screen();
  const QRect client = window->geometry();
  const QRect outer = window->frameGeometry();
  if (display == nullptr || !window->isVisible() || outer == client)
    return;  // no frame (yet): nothing to fit
  framed = true;
  frame = QMargins(client.left() - outer.left(), client.top() - outer.top(),
                   outer.right() - client.right(), outer.bottom() - client.bottom());
  if (!display->availableGeometry().contains(outer) ||
      window->size() != window->size().boundedTo(UsableArea(display, frame))) {
    fit(frame);
    Place(window, frame);
  }
}

void TFrameFit::Refit() {
  // The layout runs after the event filters have seen its request: look once it has.
  if (refitQueued)
    return;
  refitQueued = true;
  QTimer::singleShot(0, this, [this] {
    refitQueued = false;
    const QScreen* const display = window->screen();
    if (display == nullptr || !window->isVisible())
      return;
    const QSize area = UsableArea(display, frame);
    const QSize least = window->minimumSizeHint();
    if (least.boundedTo(area) == least && window->size().boundedTo(area) == window->size()) {
      refits = 0;
      return;  // it fits
    }
    // A window that cannot fit at all asks for nothing more with the same least size. A window
    // manager may still apply a least size the window had before it gave up room: it gets a
    // few more tries, never an endless fight.
    if (least == gaveUpAt || refits >= kMostRefits)
      return;
    ++refits;
    if (least.boundedTo(area) == least) {
      // The room is given up already; the window is only larger than its least size needs.
      window->resize(window->size().boundedTo(area).expandedTo(least));
    } else {
      fit(frame);
      const QSize fitted = window->minimumSizeHint();
      if (fitted.boundedTo(area) != fitted)
        gaveUpAt = fitted;
    }
    Place(window, frame);
  });
}
