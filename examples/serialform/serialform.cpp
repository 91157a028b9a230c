#include "serialform.h"

#include <kelmora/Lintrex.h>
#include <kelmora/lintrexcodes.h>

SerialForm::SerialForm(QWidget* parent) : QWidget(parent) {
  // The form stores the port's settings and turns the component's own boxes off: this form
  // shows the port's state in its status label instead. The port opens when asked, below.
  ui.setupUi(this);
  TLintrexHolder* lx = ui.lx;
  connect(ui.btconnect, &QPushButton::clicked, this, &SerialForm::connectClicked);
  connect(ui.btsend, &QPushButton::clicked, this, &SerialForm::sendClicked);
  connect(lx, &TLintrexHolder::connectedChanged, this, &SerialForm::connectedChanged);
  connect(lx, &TLintrexHolder::readyRead, this, &SerialForm::readyRead);
  connect(lx, &TLintrexHolder::bytesWritten, this, &SerialForm::bytesWritten);
  connect(lx, &TLintrexHolder::writeFailed, this, &SerialForm::writeFailed);
  connect(lx, &TLintrexHolder::lineFault, this, &SerialForm::lineFault);
  connectedChanged(lx->connect());
}

void SerialForm::connectClicked() {
  TLintrexHolder* lx = ui.lx;
  lx->Setconnect(!lx->connect());
  // A refused open leaves the component disconnected and says why.
  if (!lx->connect() && !lx->errorString().isEmpty())
    ui.lbstatus->setText(tr("Cannot open: %1").arg(lx->errorString()));
}

void SerialForm::sendClicked() {
  // Hands the byte to the component's transmit thread; bytesWritten or writeFailed follows.
  ui.lx->lintrex()->sendbyte(static_cast<unsigned char>(ui.sbbyte->value()));
}

void SerialForm::connectedChanged(bool connected) {
  ui.btconnect->setText(connected ? tr("Disconnect") : tr("Connect"));
  ui.btsend->setEnabled(connected);
  ui.lbstatus->setText(connected ? tr("Connected to %1").arg(ui.lx->lintrex()->portname())
                                 : tr("Disconnected"));
}

void SerialForm::readyRead() {
  // Takes every unread byte out of the component's ring and shows the last one.
  const QByteArray bytes = ui.lx->lintrex()->readall();
  if (bytes.isEmpty())
    return;
  const unsigned int last = static_cast<unsigned char>(bytes.back());
  ui.lbreceived->setText(QStringLiteral("%1 0x%2")
                             .arg(last, 3, 10, QLatin1Char('0'))
                             .arg(QString::number(last, 16).rightJustified(2, u'0').toUpper()));
}

void SerialForm::bytesWritten(qint64 bytes) {
  sent_ += bytes;
  ui.lbsent->setText(tr("%n byte(s) sent", nullptr, static_cast<int>(sent_)));
}

void SerialForm::writeFailed(unsigned int, const QString& reason) {
  ui.lbstatus->setText(tr("Send failed: %1").arg(reason));
}

void SerialForm::lineFault(int code, unsigned int value) {
  // NOTIFY_COMEVENT carries the line events (EV_BREAK ...), NOTIFY_COMERROR the line errors
  // (CE_FRAME, CE_RXPARITY ...), NOTIFY_RXFAULT the receive faults (RXFAULT_*).
  const QString kind = code == NOTIFY_COMEVENT   ? tr("line event")
                       : code == NOTIFY_COMERROR ? tr("line error")
                                                 : tr("receive fault");
  ui.lbstatus->setText(tr("%1 0x%2").arg(kind).arg(value, 0, 16));
}
