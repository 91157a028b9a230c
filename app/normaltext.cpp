#include "normaltext.h"

#include <QLineEdit>

// QLineEdit ends an undo step when the cursor moves; moving it away and back changes nothing
// the user sees. A selection would be lost by the move, so it is left alone (the step that set
// it has ended already).
void EndUndoStep(QLineEdit* edit) {
  const int position = edit->cursorPosition();
  if (edit->hasSelectedText() || edit->text().isEmpty())
    return;
  edit->setCursorPosition(position > 0 ? position - 1 : position + 1);
  edit->setCursorPosition(position);
}

// setText() would clear the undo history. Undoing the user's change and then replacing the
// whole text leaves one step, text before -> normal text, that a single undo reverts.
void SetNormalText(QLineEdit* edit, const QString& normal) {
  if (!edit->isUndoAvailable()) {
    edit->setText(normal);
    return;
  }
  edit->undo();
  if (edit->text() == normal)
    return;
  edit->selectAll();
  edit->insert(normal);
}
