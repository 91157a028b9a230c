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
  return {tabsEnd, bar->y(), std::max(0, pages->width() - tabsEnd), bar->height()};
}
