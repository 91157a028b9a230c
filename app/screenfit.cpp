// The window's size on its screen.
#include "framefit.h"
#include "mainwindow.h"

// The window opens at 638 by 517, or at the size of a smaller screen's work area (less the
// window manager's `frame` around the window, once known), giving up the room between its
// controls where its least size needs it (framefit.h).
void TForm1::FitToScreen(const QMargins& frame) {
  fitFrame = frame;
  FitWindow(this, QSize(638, 517), frame);
}
