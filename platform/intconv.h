// The integer conversions of the application framework: StrToInt accepts exactly the forms a
// user may type into a command edit, and raises EConvertError for anything else.
#pragma once

#include <QString>

#include "application.h"

// The conversion error; its message is "'<text>' is not a valid integer value".
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Leading spaces, then either an optional sign and decimal digits within the signed 32-bit
// range, or one of the prefixes "$", "x", "X", "0x", "0X" and hexadecimal digits whose value
// fits in 32 bits, taken as a signed 32-bit integer. Nothing may follow the digits.
int StrToInt(const QString& text);

// True when `text` is the beginning of some text that StrToInt converts: a number already, or
// a sign, a prefix or leading spaces that more digits can still turn into one ("-", "$",
// "0x", " "). False for the empty text, for anything after the digits and for digits whose
// value is out of range already (more digits cannot bring it back).
bool IsIntPrefix(const QString& text);

// Decimal, with a minus sign for negative values and no leading zeros.
QString IntToStr(int value);
