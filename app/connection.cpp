// The connection controls and the receive display: the connect button opens and closes the
// port and switches the window's look, the settings button runs the port dialog, and each
// notification of received data shows the last byte received.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "Lintrex.h"
#include "captionbuttons.h"
#include "lintrexnotify.h"
#include "mainwindow.h"
#include "portsettings.h"
#include "rxlabel.h"
#include "txfailurelabel.h"

// The look follows the state that results, so a failed open keeps the disconnected look.
void TForm1::btconnectClick(QObject* /*Sender*/) {
  EnsureSettingsPages();  // the command buttons show their captions once the port is open
  lx->Setconnect(!lx->connect());
  const bool c = lx->connect();
  if (c)
    ShowTxFailure({});  // a new connection: no send of it has failed
  SetCaption(btconnect, c ? tr("关闭串口") : tr("打开串口"));
  gb1->setVisible(c);
  gb2->setVisible(c);
  btsetup->setEnabled(!c);
}

// What the dialog's OK stored is kept for the next start at once.
void TForm1::btsetupClick(QObject* /*Sender*/) {
  if (lx->setup())
    KeepPortSettings(*lx, config.WritePath());
}

// A failed write shows right of the page tabs, without a box; the next write that puts bytes
// on the line clears it. An empty `why` clears.
void TForm1::ShowTxFailure(const QString& why) {
  lbtxerror->SetFailure(why.isEmpty() ? QString() : QStringLiteral("Send failed: ") + why);
}

// Takes all pending bytes and shows only the last one: "%03d 0x%02X" and bit k in cbbits[k].
// The transmit side's reports show whether the last send failed.
void TForm1::WMComNotify(const TComNotifyEvent& Message) {
  switch (Message.code()) {
    case NOTIFY_TXCOUNT:
      ShowTxFailure({});
      return;
    case NOTIFY_TXSTATUS:
      if (Message.value() == TXSTATUS_COMPLETED_AT_ONCE) {
        ShowTxFailure({});
      } else {
        const QString why = lx->txerror();
        ShowTxFailure(why.isEmpty() ? QStringLiteral("the write failed") : why);
      }
      return;
    case NOTIFY_RXDATA:
      break;
    default:
      return;
  }
  unsigned char buffer[TLintrex::kRingSize];
  int count = 0;
  if (!lx->readcmd(buffer, count) || count <= 0)
    return;
  const unsigned int v = buffer[count - 1];
  lbrx->setText(TRxLabel::TextFor(static_cast<unsigned char>(v)));
  // Heard as one sentence; a name set again is announced again, so only a new byte sets it.
  const QString& spoken = TRxLabel::SpokenFor(static_cast<unsigned char>(v));
  if (lbrx->accessibleName() != spoken)
    lbrx->setAccessibleName(spoken);
  for (int k = 0; k < 8; ++k)
    cbbits[k]->setChecked(((v >> k) & 1u) != 0);
}
