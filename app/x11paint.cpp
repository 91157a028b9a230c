/*
 * Sets a default in the environment; a value already there, even empty, stays.
 */
#include "x11paint.h"

#include <QByteArray>
#include <QtGlobal>

void PaintThroughTheSocketOnX11() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
    qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}
