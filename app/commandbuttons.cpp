// The command buttons: a click sends the low byte of the button's command and shows the value
// beside "Tx".
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "Lintrex.h"
#include "captionbuttons.h"
#include "commandtext.h"
#include "intconv.h"
#include "mainwindow.h"

namespace {
int TagOf(const QObject* sender) {
  return sender->property("Tag").toInt();
}
}  // namespace

void TForm1::ButtonClick(QObject* Sender) {
  EnsureSettingsPages();
  const int i = TagOf(Sender);
  SettleCommand(edbtcommand.at(i));
  const int value = StrToInt(edbtcommand.at(i)->text());
  lx->sendbyte(LowByte(value));
  lbtx->setText(IntToStr(value));
}

// Runs after the click has flipped the button: it sends the command of the state it left and
// shows the caption of the state it entered. The caption is set before the conversion, so a
// command that fails to convert leaves the new state and caption in place.
void TForm1::SpeedButtonClick(QObject* Sender) {
  EnsureSettingsPages();
  const int j = TagOf(Sender);
  QToolButton* const b = sbbuttons.at(j);
  QLineEdit* command = nullptr;
  if (b->isChecked()) {
    SetCaption(b, eddowncaption[j]->text());
    command = edupcommand[j];
  } else {
    SetCaption(b, edupcaption[j]->text());
    command = eddowncommand[j];
  }
  if (Normalises(command))
    SettleCommand(command);
  const int value = StrToInt(command->text());
  lx->sendbyte(LowByte(value));
  lbtx->setText(IntToStr(value));
}
