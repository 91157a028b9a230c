#include "layoutroom.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLayout>
#include <QList>
#include <QSpacerItem>
#include <QVariant>
#include <QWidget>

namespace {

// A layout's room as built, kept on the layout itself so that it never outlives it: its four
// margins, its spacings across and down, then for each item the size of a fixed spacer (0 for
// other items).
constexpr char kBuiltRoom[] = "kelmoraBuiltRoom";
constexpr char kKeptRoom[] = "kelmoraKeptRoom";  // on the window: the keep last set
enum { kLeft, kTop, kRight, kBottom, kAcross, kDown, kItems };

bool Across(const QLayout* layout) {
  const auto* box = qobject_cast<const QBoxLayout*>(layout);
  return box != nullptr && (box->direction() == QBoxLayout::LeftToRight ||
                            box->direction() == QBoxLayout::RightToLeft);
}

QSpacerItem* FixedSpacer(QLayout* layout, int k) {
  QSpacerItem* spacer = layout->itemAt(k)->spacerItem();
  if (spacer == nullptr)
    return nullptr;
  // Only a spacer of fixed size is room; a stretch takes what is left anyway.
  const QSizePolicy policy = spacer->sizePolicy();
  return (Across(layout) ? policy.horizontalPolicy() : policy.verticalPolicy()) ==
                 QSizePolicy::Fixed
             ? spacer
             : nullptr;
}

QList<int> Measure(QLayout* layout) {
  const QMargins margins = layout->contentsMargins();
  QList<int> room = {margins.left(), margins.top(), margins.right(), margins.bottom(), 0, 0};
  if (const auto* grid = qobject_cast<const QGridLayout*>(layout)) {
    room[kAcross] = grid->horizontalSpacing();
    room[kDown] = grid->verticalSpacing();
  } else {
    room[Across(layout) ? kAcross : kDown] = layout->spacing();
  }
  for (int k = 0; k < layout->count(); ++k) {
    const QSpacerItem* spacer = FixedSpacer(layout, k);
    const QSize size = spacer != nullptr ? spacer->sizeHint() : QSize(0, 0);
    room.append(Across(layout) ? size.width() : size.height());
  }
  return room;
}

// A spacing the style decides (-1) is left to it.
int Part(int whole, int keep) {
  return whole < 0 ? whole : whole * keep / kRoomWhole;
}

}  // namespace

bool RoomWhole(const QWidget* window) {
  const QVariant kept = window->property(kKeptRoom);
  return !kept.isValid() || kept.toSize() == QSize(kRoomWhole, kRoomWhole);
}

void KeepRoom(QWidget* window, int across, int down) {
  window->setProperty(kKeptRoom, QSize(across, down));
  const QList<QLayout*> layouts = window->findChildren<QLayout*>();
  // Every layout new since the last call is measured before any is set: a nested layout whose
  // spacing is not its own reads its parent's, which must still be the parent's as built.
  for (QLayout* layout : layouts) {
    if (!layout->property(kBuiltRoom).isValid())
      layout->setProperty(kBuiltRoom, QVariant::fromValue(Measure(layout)));
  }
  for (QLayout* layout : layouts) {
    const QList<int> room = layout->property(kBuiltRoom).value<QList<int>>();
    int left = Part(room[kLeft], across);
    // The window's left margin stays a multiple of 4 (see CreateControls): the page control's
    // frame line then starts on a whole device pixel at the fractional scale factors.
    if (layout == window->layout())
      left = left / 4 * 4;
    layout->setContentsMargins(left, Part(room[kTop], down), Part(room[kRight], across),
                               Part(room[kBottom], down));
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
      grid->setHorizontalSpacing(Part(room[kAcross], across));
      grid->setVerticalSpacing(Part(room[kDown], down));
    } else {
      const bool rows = Across(layout);
      layout->setSpacing(Part(room[rows ? kAcross : kDown], rows ? across : down));
      for (int k = 0; k < layout->count() && kItems + k < room.size(); ++k) {
        QSpacerItem* spacer = FixedSpacer(layout, k);
        if (spacer == nullptr)
          continue;
        const int size = Part(room[kItems + k], rows ? across : down);
        if (rows)
          spacer->changeSize(size, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        else
          spacer->changeSize(0, size, QSizePolicy::Minimum, QSizePolicy::Fixed);
      }
    }
    layout->invalidate();
    // The layouts around cache their controls' least sizes: they learn of the new room now,
    // not at the next pass of the event loop, so that the window's least size tells at once.
    if (QWidget* owner = layout->parentWidget())
      owner->updateGeometry();
  }
}
