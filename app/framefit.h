// Fits a window's frame (title bar and borders included) into its screen's work area once the
// window manager has put the frame around it: before that, Qt knows only the client area.
#pragma once

#include <QMargins>
#include <QObject>
#include <functional>

class QWidget;

class TFrameFit : public QObject {
 public:
  // `fit` sizes the window for a screen whose work area is smaller by `frame` (the frame's
  // width on each side); TFrameFit then moves the frame into the work area. It acts once, at
  // the first frame it sees that does not lie wholly in the work area, and is gone after that.
  TFrameFit(QWidget* window, std::function<void(const QMargins& frame)> fit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Check();

  QWidget* window;
  std::function<void(const QMargins&)> fit;
};
