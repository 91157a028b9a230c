// Keeps a settings edit's text on one line of config.txt, whichever way the text comes in.
#pragma once

class QLineEdit;

// From now on every text that reaches `edit` has its line breaks and NULs made spaces
// (OnOneLine of linefile.h) before the edit holds it: typed, pasted, dropped, committed by an
// input method, inserted or set by an accessibility client, or set by the program. A value
// with a line break would be saved as two lines and shift every later value at the next load.
void KeepOnOneLine(QLineEdit* edit);
