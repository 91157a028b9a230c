// How the window's paints reach an X server; called before the application is made.
#pragma once

// On X11, Qt draws through shared memory and, before each paint, waits for the server to be
// done with the previous image: a round trip per paint, two more context switches for each
// byte the receive display shows. The window's paints are small, so they go through the
// socket instead, unless the user has set QT_XCB_NO_MITSHM already. Other platforms ignore it.
void PaintThroughTheSocketOnX11();
