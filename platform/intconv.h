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

// Decimal, with a minus sign for negative values and no leading zeros.
QString IntToStr(int value);
