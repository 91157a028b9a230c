// Where the history window goes, over random work areas, main windows and wanted sizes: always
// whole on the work area and no larger than wanted; beside the main window, covering none of
// it, whenever some side has the room; and never covering more of it than any side would.
#include <gtest/gtest.h>

#include <QRect>
#include <algorithm>
#include <random>

#include "historyplace.h"
#include "seed.h"

namespace {

// The part of the main window the best side would cover: each side clamped into the area.
qint64 LeastCover(const QRect& main, QSize size, const QRect& area) {
  qint64 least = -1;
  for (const QPoint at :
       {QPoint(main.right() + 1, main.top()), QPoint(main.left() - size.width(), main.top()),
        QPoint(main.left(), main.bottom() + 1), QPoint(main.left(), main.top() - size.height())}) {
    QRect r(at, size);
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
    const QRect both = r.intersected(main);
    const qint64 covered = both.isEmpty() ? 0 : qint64{both.width()} * both.height();
    least = least < 0 ? covered : std::min(least, covered);
  }
  return least;
}

qint64 Cover(const QRect& a, const QRect& b) {
  const QRect both = a.intersected(b);
  return both.isEmpty() ? 0 : qint64{both.width()} * both.height();
}

TEST(HistoryPlace, ScreensOfUsersSitBesideWhereThereIsRoom) {
  struct TCase {
    QRect area;
    QRect main;
    QSize wanted;
    QRect expected;
  };
  const TCase cases[] = {
      // Room on the right: level with the main window, just right of it.
      {{0, 0, 2560, 1440}, {960, 400, 640, 542}, {902, 446}, {1600, 400, 902, 446}},
      // Room only on the left (the main window near the right edge).
      {{0, 0, 1920, 1080}, {1200, 100, 640, 542}, {902, 446}, {298, 100, 902, 446}},
      // A panel at the top: the work area starts below it.
      {{0, 30, 1920, 1050}, {0, 30, 640, 542}, {902, 446}, {640, 30, 902, 446}},
      // No side is wide enough at 1280x1024: below, pushed up into the work area, covering
      // the least; before, it ran off the right edge.
      {{0, 0, 1280, 1024}, {320, 240, 640, 543}, {902, 446}, {320, 578, 902, 446}},
      // Wider than the screen: as wide as the work area.
      {{0, 0, 800, 600}, {80, 28, 640, 543}, {902, 446}, {0, 154, 800, 446}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(HistoryPlace(c.main, c.wanted, c.area), c.expected)
        << c.main.x() << "," << c.area.width();
}

TEST(HistoryPlace, RandomScreensStayWholeOnTheWorkArea) {
  std::mt19937 rng(TestSeed());
  const auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  for (int trial = 0; trial < 20000; ++trial) {
    const QRect area(pick(-2000, 2000), pick(-100, 100), pick(320, 4000), pick(240, 2400));
    const QSize mainSize(pick(100, 1400), pick(100, 1000));
    // The main window on the work area, or partly beyond it (a user dragged it there).
    const QRect main(pick(area.left() - mainSize.width() / 2, area.right()),
                     pick(area.top() - 20, area.bottom()), mainSize.width(), mainSize.height());
    const QSize wanted(pick(100, 3000), pick(100, 2000));
    const QRect placed = HistoryPlace(main, wanted, area);
    SCOPED_TRACE(testing::Message()
                 << "trial " << trial << " area " << area.x() << "," << area.y() << " "
                 << area.width() << "x" << area.height() << " main " << main.x() << "," << main.y()
                 << " " << main.width() << "x" << main.height() << " wanted " << wanted.width()
                 << "x" << wanted.height());
    ASSERT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y();
    ASSERT_EQ(placed.size(), wanted.boundedTo(area.size()));
    ASSERT_EQ(Cover(placed, main), LeastCover(main, placed.size(), area));
    const bool roomRight = area.right() - main.right() >= placed.width();
    const bool roomLeft = main.left() - area.left() >= placed.width();
    if ((roomRight || roomLeft) && main.top() >= area.top() &&
        main.top() + placed.height() - 1 <= area.bottom()) {
      ASSERT_EQ(Cover(placed, main), 0);
    }
  }
}

}  // namespace
