#include "serialform.h"

#include <kelmora/Lintrex.h>
#include <kelmora/lintrexnotify.h>

SerialForm::SerialForm(QWidget* parent) : QWidget(parent) {
  // The form file stores the port settings and `connect`: the port opens here, with them.
  ui.setupUi(this);
  connect(ui.btsend, &QPushButton::clicked, this, &SerialForm::sendClicked);
  connect(ui.lx, &TLintrexHolder::comnotify, this, &SerialForm::comNotify);
  ui.btsend->setEnabled(ui.lx->connect());
}

void SerialForm::sendClicked() {
  // Hands the byte to the component's transmit thread; it is written on the line soon after.
  ui.lx->lintrex()->sendbyte(static_cast<unsigned char>(ui.sbbyte->value()));
}

void SerialForm::comNotify(int code, unsigned int) {
  // Bytes have arrived in the receive ring: take every unread one and show the last.
  if (code != NOTIFY_RXDATA)
    return;
  unsigned char bytes[TLintrex::kRingSize];
  int count = 0;
  if (ui.lx->lintrex()->readcmd(bytes, count) && count > 0) {
    const unsigned int last = bytes[count - 1];
    ui.lbreceived->setText(QStringLiteral("%1 0x%2")
                               .arg(last, 3, 10, QLatin1Char('0'))
                               .arg(QString::number(last, 16).rightJustified(2, u'0').toUpper()));
  }
}
