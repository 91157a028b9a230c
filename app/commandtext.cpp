/*
 * Reduces command text to the decimal form of its low byte, and tells when unfinished typing
 * differs from that form.
 */
#include "commandtext.h"

#include "intconv.h"

unsigned char LowByte(int value) {
  return static_cast<unsigned char>(static_cast<unsigned int>(value) & 0xFFu);
}

QString NormalCommand(const QString& text) {
  int value = 0;
  try {
    value = LowByte(StrToInt(text));
  } catch (const EConvertError&) {
    value = 0;
  }
  return IntToStr(value);
}

bool StillBeingTyped(const QString& text) {
  if (!IsIntPrefix(text))
    return false;
  qsizetype pos = 0;
  while (pos < text.size() && text[pos] == u' ')
    ++pos;
  if (pos > 0)
    return true;
  // The prefix check has passed, so a non-digit here belongs to a sign or hexadecimal form: "0x4"
  // returns true at the x.
  for (; pos < text.size(); ++pos) {
    if (text[pos] < u'0' || text[pos] > u'9')
      return true;
  }
  return false;
}
