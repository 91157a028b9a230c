// Serial form sample: a form that carries the serial component on port COM3 (on Linux the
// device in KELMORA_COM3, else the third serial device found). "Connect" opens the port,
// "Send" sends the spin box's byte, and the form shows the last byte received, what was sent,
// and why an open or a send failed.
#include <QApplication>

#include "serialform.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SerialForm form;
  form.show();
  return QApplication::exec();
}
