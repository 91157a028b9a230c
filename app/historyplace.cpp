#include "historyplace.h"

#include <algorithm>
#include <array>

namespace {
// `r` moved (not resized) as little as needed to lie inside `area`, which holds its size.
QRect Inside(QRect r, const QRect& area) {
  r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
  r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
  return r;
}

qint64 Covered(const QRect& a, const QRect& b) {
  const QRect both = a.intersected(b);
  return both.isEmpty() ? 0 : qint64{both.width()} * both.height();
}
}  // namespace

QRect HistoryPlace(const QRect& mainFrame, QSize wanted, const QRect& workArea) {
  const QSize size = wanted.boundedTo(workArea.size());
  const int w = size.width();
  const int h = size.height();
  // In order of preference: its top level with the main window's, or its left edge.
  const std::array<QRect, 4> sides = {
      QRect(mainFrame.right() + 1, mainFrame.top(), w, h),
      QRect(mainFrame.left() - w, mainFrame.top(), w, h),
      QRect(mainFrame.left(), mainFrame.bottom() + 1, w, h),
      QRect(mainFrame.left(), mainFrame.top() - h, w, h),
  };
  QRect best;
  qint64 least = -1;
  for (const QRect& side : sides) {
    const QRect placed = Inside(side, workArea);
    const qint64 covered = Covered(placed, mainFrame);
    if (least < 0 || covered < least) {
      best = placed;
      least = covered;
    }
  }
  return best;
}
