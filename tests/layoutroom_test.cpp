// The room between the window's controls: giving it up across leaves it down as it was and the
// reverse, less room never makes the window larger, and any series of keeps ends, at the whole
// room, in the window as built: every margin, spacing and spacer, and its least size.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QSpacerItem>
#include <cstdio>
#include <random>

#include "formprobe.h"
#include "layoutroom.h"

namespace {

// Everything a layout holds as room, across and down apart.
struct TRoomState {
  std::vector<int> across;
  std::vector<int> down;
  bool operator==(const TRoomState&) const = default;
};

TRoomState RoomOf(TForm1& form) {
  TRoomState state;
  for (QLayout* layout : form.findChildren<QLayout*>()) {
    const QMargins m = layout->contentsMargins();
    state.across.insert(state.across.end(), {m.left(), m.right()});
    state.down.insert(state.down.end(), {m.top(), m.bottom()});
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
      state.across.push_back(grid->horizontalSpacing());
      state.down.push_back(grid->verticalSpacing());
    } else {
      const auto* box = qobject_cast<QBoxLayout*>(layout);
      const bool rows = box != nullptr && (box->direction() == QBoxLayout::LeftToRight ||
                                           box->direction() == QBoxLayout::RightToLeft);
      (rows ? state.across : state.down).push_back(layout->spacing());
      for (int k = 0; k < layout->count(); ++k) {
        if (QSpacerItem* spacer = layout->itemAt(k)->spacerItem())
          (rows ? state.across : state.down)
              .push_back(rows ? spacer->sizeHint().width() : spacer->sizeHint().height());
      }
    }
  }
  return state;
}

QSize Least(TForm1& form) {
  form.layout()->activate();
  return form.minimumSizeHint();
}

class LayoutRoomTest : public FormTest {};

TEST_F(LayoutRoomTest, EachWayGivesUpOnlyItsOwnRoom) {
  TForm1& f = MakeForm();
  f.gb1->show();  // the open port's buttons count too
  f.gb2->show();
  const TRoomState built = RoomOf(f);
  const QSize whole = Least(f);

  KeepRoom(&f, 0, kRoomWhole);
  const TRoomState narrow = RoomOf(f);
  EXPECT_EQ(narrow.down, built.down) << "down keeps its room";
  EXPECT_LT(Least(f).width(), whole.width());
  EXPECT_EQ(Least(f).height(), whole.height());

  KeepRoom(&f, kRoomWhole, 0);
  const TRoomState flat = RoomOf(f);
  EXPECT_EQ(flat.across, built.across) << "across keeps its room";
  EXPECT_LT(Least(f).height(), whole.height());
  EXPECT_EQ(Least(f).width(), whole.width());
}

// Random keeps in any order: less room never makes the window larger than more room, and the
// whole room again gives the window as built, however often the room was given up before.
TEST_F(LayoutRoomTest, AnySeriesOfKeepsEndsInTheWindowAsBuilt) {
  std::mt19937 random(TestSeed());
  std::uniform_int_distribution<int> keep(0, kRoomWhole);
  TForm1& f = MakeForm();
  f.gb1->show();
  f.gb2->show();
  const TRoomState built = RoomOf(f);
  const QSize whole = Least(f);
  for (int trial = 0; trial < 40; ++trial) {
    const int across = keep(random);
    const int down = keep(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": keep " + std::to_string(across) + ", " +
                 std::to_string(down));
    KeepRoom(&f, across, down);
    const QSize least = Least(f);
    KeepRoom(&f, std::min(across + 1, kRoomWhole), std::min(down + 1, kRoomWhole));
    const QSize more = Least(f);
    EXPECT_LE(least.width(), more.width());
    EXPECT_LE(least.height(), more.height());
    EXPECT_LE(more.width(), whole.width());
    EXPECT_LE(more.height(), whole.height());
  }
  KeepRoom(&f, kRoomWhole, kRoomWhole);
  const TRoomState restored = RoomOf(f);
  EXPECT_EQ(restored.across, built.across);
  EXPECT_EQ(restored.down, built.down);
  EXPECT_EQ(Least(f), whole);
  EXPECT_TRUE(RoomWhole(&f));
}

}  // namespace
