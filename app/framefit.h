// Fits a window, and its frame (title bar and borders) once the window manager has put one
// around it, into its screen's work area.
#pragma once

#include <QMargins>
#include <QObject>
#include <QSize>
#include <functional>

class QWidget;

// Sizes `window` for its screen's work area less `frame` (the frame's width on each side):
// `opening` where that fits, else the area's size. Where the window's least size is larger
// than the area, the window first gives up the room between its controls (layoutroom.h),
// across and down apart, and only as much as it must. Where even none is too little, it says
// so on standard error and its controls go into a scroll area (scrolledcontents.h), with all
// their room again, so that each stays within reach.
void FitWindow(QWidget* window, QSize opening, const QMargins& frame);

class TFrameFit : public QObject {
 public:
  // `fit` sizes the window for a screen whose work area is smaller by `frame`; TFrameFit then
  // moves the frame into the work area. It acts at the first frame it sees that does not lie
  // wholly in the work area, and from then on each time the window's least size no longer fits
  // the work area (a group of controls shown, such as the command buttons once the port is
  // open).
  TFrameFit(QWidget* window, std::function<void(const QMargins& frame)> fit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void WatchForTheFrame();
  void Check();
  void Refit();

  QWidget* window;
  std::function<void(const QMargins&)> fit;
  bool framed = false;
  bool refitQueued = false;
  static constexpr int kMostRefits = 3;
  static constexpr int kFrameWatchMs = 100;
  static constexpr int kFrameWatchLooks = 50;
  int refits = 0;  // refits in a row that did not end in a fit
  QMargins frame;
  QSize gaveUpAt;  // the least size that did not fit even without room, once refitted
};
