// The room between a window's controls: every layout's margins, spacings and fixed spacers,
// which a window on a screen too small for it gives up in steps, across and down apart.
#pragma once

class QWidget;

// How much of the room a window was built with it keeps, in sixteenths (16: all of it).
inline constexpr int kRoomWhole = 16;

// Sets every layout in `window` to keep `across` sixteenths of its room across (left and
// right margins, horizontal spacings, the widths of fixed spacers in rows) and `down`
// sixteenths of its room down. A layout remembers the room it was built with the first time it
// is set, so any keep can be set again later, kRoomWhole included.
void KeepRoom(QWidget* window, int across, int down);

// True while every layout of `window` keeps all its room (KeepRoom never set less).
bool RoomWhole(const QWidget* window);
