// Command texts as the command edits and the configuration read them: the byte a command sends
// and the normal form a normalising command edit keeps. Plain text rules, no controls.
#pragma once

#include <QString>

// The low 8 bits of `value` in two's complement: 300 gives 44, -1 gives 255.
unsigned char LowByte(int value);

// The text's low byte in plain decimal ("0" to "255"); any text that does not convert
// becomes "0".
QString NormalCommand(const QString& text);

// A text that further keystrokes at its end would still read differently from its normal form:
// a number written with a sign or a hexadecimal prefix ("-1", "0x4", which may yet become
// "-12", "0x41"), or the beginning of one ("-", "$", "0x"), or anything after leading spaces
// (which the normal form drops, and with them, if it came mid-way, keystrokes already typed).
// Plain decimal digits are not: more digits read the same whether the text was normalised or
// not.
bool StillBeingTyped(const QString& text);
