// The command buttons: a click sends the low byte of the button's command and shows the value
// beside "Tx"; 23 command edits keep themselves at a byte value; the Update buttons and the
// page-leave refreshes copy the edited captions onto the buttons.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "Lintrex.h"
#include "captionbuttons.h"
#include "commandtext.h"
#include "intconv.h"
#include "mainwindow.h"
#include "normaltext.h"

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

// Keeps the edit at its normal text. While the user types into it, a text that is still
// becoming a number in a signed or hexadecimal form is left as typed until the editing ends
// (EditExit), so typing "0x41" gives 65 as pasting it does, never 4 and then 41.
void TForm1::EditChange(QObject* Sender) {
  auto* const edit = qobject_cast<QLineEdit*>(Sender);
  if (edit == nullptr)
    return;
  if (edit->hasFocus() && StillBeingTyped(edit->text()))
    return;
  SettleCommand(edit);
}

// Return, or the focus leaving the edit: what was left as typed takes its normal text.
void TForm1::EditExit(QObject* Sender) {
  if (auto* const edit = qobject_cast<QLineEdit*>(Sender))
    SettleCommand(edit);
}

// The text is set only when it differs, so typing an already normal value leaves the cursor
// alone; setting it raises EditChange once more, which then finds nothing. Every settled text
// ends an undo step, so undo goes back one change at a time, each time to a normal text.
void TForm1::SettleCommand(QLineEdit* edit) {
  const QString normal = NormalCommand(edit->text());
  if (edit->text() != normal)
    SetNormalText(edit, normal);
  else
    EndUndoStep(edit);
}

void TForm1::btupdatebuttonClick(QObject* /*Sender*/) {
  for (int i = 1; i <= kPushButtonCount; ++i)
    SetCaption(btbuttons[i], edbtcaption[i]->text());
}

void TForm1::btupdatespeedbuttonClick(QObject* /*Sender*/) {
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    QToolButton* const b = sbbuttons[j];
    SetCaption(b, b->isChecked() ? eddowncaption[j]->text() : edupcaption[j]->text());
  }
}
