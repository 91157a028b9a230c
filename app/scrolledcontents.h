// The last remedy of a window that cannot fit its screen even without the room between its
// controls: its controls, laid out as ever, move into a scroll area that fills the window.
#pragma once

class QWidget;

// Moves everything `window`'s layout holds into a scroll area in its place, with the same
// margins and spacing; the window's own least size is then the scroll area's. False where it
// was done already (or the window has no layout): it is done once and stays.
bool ScrollContents(QWidget* window);
