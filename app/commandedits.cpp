// The 23 normalising command edits: each keeps itself at a byte value in plain decimal, with
// undo going back one change at a time.
#include <QLineEdit>

#include "commandtext.h"
#include "mainwindow.h"
#include "normaltext.h"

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
