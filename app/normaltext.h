// How a normalising command edit takes its normal text so that undo still works: each change
// of its text is one step of the edit's own undo history, and a keystroke whose text had to be
// normalised is undone in one step, back to the text before the keystroke.
#pragma once

class QLineEdit;
class QString;

// Puts `normal` in place of the edit's text. A change typed or pasted by the user is first
// undone and then replaced as a whole by `normal`, so one undo goes back to the text before
// it. A text the program set (the history is empty then) is simply replaced.
void SetNormalText(QLineEdit* edit, const QString& normal);

// Ends the current undo step of `edit`: its next change becomes a step of its own, rather
// than joining a run of typed characters. Call it whenever the text has settled.
void EndUndoStep(QLineEdit* edit);
