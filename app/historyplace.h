// Where the history window goes: beside the main window where it fits, else where it covers
// the least of it, always whole inside the work area (frames included).
#pragma once

#include <QRect>
#include <QSize>

// The history window's frame for a wanted frame size `wanted` next to the main window's frame
// `mainFrame`, inside `workArea`: right of it, left of it, below or above it, the first that
// covers none of it, else the one that covers the least; no larger than the work area.
QRect HistoryPlace(const QRect& mainFrame, QSize wanted, const QRect& workArea);
