// The sample form: the serial component placed in Qt Designer (the holder "lx", with the port's
// settings stored in the form), a button that opens and closes the port, a button that sends
// one byte, and labels that show the last byte received, what was sent and the port's state.
#pragma once

#include <QWidget>

#include "ui_serialform.h"

class SerialForm : public QWidget {
  Q_OBJECT

 public:
  explicit SerialForm(QWidget* parent = nullptr);

 private:
  void connectClicked();
  void sendClicked();
  // The component's signals.
  void connectedChanged(bool connected);
  void readyRead();
  void bytesWritten(qint64 bytes);
  void writeFailed(unsigned int status, const QString& reason);
  void lineFault(int code, unsigned int value);

  Ui::SerialForm ui;
  qint64 sent_ = 0;
};
