// Paints a window at most once per display frame. Every change of a control still takes effect
// at once (its state, and its area marked for painting); only the painting of the marked areas
// waits until one frame has passed since the window was last painted, so a stream of changes
// costs one paint per frame instead of one per change.
//
// A held paint is done by a pass of the event loop once its frame is due, so it rides on the
// wake-up that brought the next change instead of costing a wake-up of its own. Only when no
// further change comes does a timer paint it: kMaxWaitMs after it was held, or when its frame
// is due if that is later. A change therefore waits at most one frame, and a stream of a
// change every kMaxWaitMs or faster (83 a second) is painted on its own wake-ups alone.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

class TFramePacer : public QObject {
 public:
  static constexpr int kFrameMs = 16;
  static constexpr int kMaxWaitMs = 12;

  // Paces the painting of `window`, a top-level widget, for the pacer's life; `window` is also
  // its parent.
  explicit TFramePacer(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void PaintIfDue();
  void PaintNow();

  QWidget* window_;
  QElapsedTimer lastPaint_;
  QTimer fallback_;
  bool held_ = false;
  bool sending_ = false;
};
