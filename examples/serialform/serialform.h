// The sample form: the serial component placed in Qt Designer (the holder "lx"), a button
// that sends one byte and a label that shows the last byte received.
#pragma once

#include <QWidget>

#include "ui_serialform.h"

class SerialForm : public QWidget {
  Q_OBJECT

 public:
  explicit SerialForm(QWidget* parent = nullptr);

 private:
  void sendClicked();
  // The component's notifications, passed on by the holder: code and value.
  void comNotify(int code, unsigned int value);

  Ui::SerialForm ui;
};
