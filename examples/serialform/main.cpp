// Serial form sample: opens the port that the form names (COM3; on Linux the device in
// KELMORA_COM3, else the third serial device found), sends a byte per click and shows the
// last byte received.
#include <QApplication>

#include "serialform.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SerialForm form;
  form.show();
  return QApplication::exec();
}
