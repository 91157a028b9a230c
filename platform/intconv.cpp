#include "intconv.h"

#include <cstdint>
#include <optional>

namespace {

int DigitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  int digit = -1;
  if (u >= u'0' && u <= u'9') {
    digit = u - u'0';
  } else if (base == 16 && u >= u'a' && u <= u'f') {
    digit = u - u'a' + 10;
  } else if (base == 16 && u >= u'A' && u <= u'F') {
    digit = u - u'A' + 10;
  }
  return digit < base ? digit : -1;
}

// Reads the digits from `pos` to the end of the text, which must all be digits of `base` (at
// least one), into a value no greater than `limit`; nothing when any of that fails. Leading
// zeros count for nothing, so "$000000041" is as good as "$41".
std::optional<uint64_t> ParseDigits(const QString& text, qsizetype pos, int base, uint64_t limit) {
  if (pos >= text.size())
    return std::nullopt;
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = DigitValue(text[pos], base);
    if (digit < 0)
      return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > limit)
      return std::nullopt;
  }
  return value;
}

// The prefix that starts hexadecimal digits at `pos` ("$", "x", "X", "0x", "0X"): its length,
// or 0 for none. "0" at the end of the text is a decimal digit, not yet a prefix.
qsizetype HexPrefixLength(const QString& text, qsizetype pos) {
  if (pos < text.size() && (text[pos] == u'$' || text[pos] == u'x' || text[pos] == u'X'))
    return 1;
  if (pos + 1 < text.size() && text[pos] == u'0' &&
      (text[pos + 1] == u'x' || text[pos + 1] == u'X'))
    return 2;
  return 0;
}

// Where a text's digits start and how they are read: after the leading spaces, either a
// hexadecimal prefix or an optional sign.
struct TIntForm {
  qsizetype digits = 0;
  int base = 10;
  uint64_t limit = (uint64_t{1} << 31) - 1;
  bool negative = false;
};

TIntForm FormOf(const QString& text) {
  TIntForm form;
  qsizetype pos = 0;
  while (pos < text.size() && text[pos] == u' ')
    ++pos;
  if (const qsizetype prefix = HexPrefixLength(text, pos); prefix > 0) {
    form.digits = pos + prefix;
    form.base = 16;
    form.limit = UINT32_MAX;
    return form;
  }
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
    form.negative = text[pos] == u'-';
    ++pos;
  }
  if (form.negative)
    form.limit = uint64_t{1} << 31;
  form.digits = pos;
  return form;
}

std::optional<int> ParseInt(const QString& text) {
  const TIntForm form = FormOf(text);
  const auto magnitude = ParseDigits(text, form.digits, form.base, form.limit);
  if (!magnitude)
    return std::nullopt;
  if (form.base == 16)
    return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(*magnitude)));
  const int64_t value =
      form.negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
  return static_cast<int>(value);
}

}  // namespace

// Digits so far may be none at all, as more may follow; those there must stay in range.
bool IsIntPrefix(const QString& text) {
  if (text.isEmpty())
    return false;
  const TIntForm form = FormOf(text);
  return form.digits >= text.size() ||
         ParseDigits(text, form.digits, form.base, form.limit).has_value();
}

int StrToInt(const QString& text) {
  const std::optional<int> value = ParseInt(text);
  if (!value) {
    throw EConvertError(
        QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
  }
  return *value;
}

QString IntToStr(int value) {
  return QString::number(value);
}
