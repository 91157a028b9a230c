// Paints a window at most once per display frame. Every change of a control still takes effect
// at once (its state, and its area marked for painting); only the painting of the marked areas
// waits until one frame has passed since the window was last painted, so a stream of changes
// costs one paint per frame instead of one per change. A change never waits more than
// kMaxWaitMs, which leaves room for a late timer within the frame.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

class TFramePacer : public QObject {
 public:
  static constexpr int kFrameMs = 16;
  static constexpr int kMaxWaitMs = 10;

  // Paces the painting of `window`, a top-level widget, for the pacer's life; `window` is also
  // its parent.
  explicit TFramePacer(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void PaintNow();

  QWidget* window_;
  QElapsedTimer lastPaint_;
  QTimer due_;
  bool sending_ = false;
};
