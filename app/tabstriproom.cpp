#include "tabstriproom.h"

#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

namespace {
constexpr int kGap = 8;  // between the last tab and the text
}

QRect TabStripRoom(const QTabWidget* pages) {
  const QTabBar* const bar = pages->tabBar();
  const int count = bar->count();
  const int tabsEnd = bar->x() + (count > 0 ? bar->tabRect(count - 1).right() + 1 : 0) + kGap;
  // A button in the corner right of the tabs keeps its place: the room ends before it. The
  // page control puts the corner at its right edge, as wide as its size hint; taken from
  // there, not from the corner's geometry, which the page control sets after the tab bar's.
  const QWidget* const corner = pages->cornerWidget(Qt::TopRightCorner);
  const int end =
      pages->width() -
      (corner != nullptr && !corner->isHidden() ? corner->sizeHint().width() + kGap : 0);
  return {tabsEnd, bar->y(), std::max(0, end - tabsEnd), bar->height()};
}
