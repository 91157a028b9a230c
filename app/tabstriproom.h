// The free room right of a page control's tabs, where the window shows short news (a send
// failure, the port in use) without a layout of its own.
#pragma once

#include <QRect>

class QTabWidget;

// From a small gap after the last tab to the page control's right edge, or to a gap before the
// widget in its top-right corner, as high as the tab bar, in the page control's coordinates;
// no wider than 0.
QRect TabStripRoom(const QTabWidget* pages);
