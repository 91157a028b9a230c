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

std::optional<int> ParseInt(const QString& text) {
  qsizetype pos = 0;
  while (pos < text.size() && text[pos] == u' ')
    ++pos;

  qsizetype hexStart = -1;
  if (pos < text.size() && (text[pos] == u'$' || text[pos] == u'x' || text[pos] == u'X')) {
    hexStart = pos + 1;
  } else if (pos + 1 < text.size() && text[pos] == u'0' &&
             (text[pos + 1] == u'x' || text[pos + 1] == u'X')) {
    hexStart = pos + 2;
  }
  if (hexStart >= 0) {
    const auto value = ParseDigits(text, hexStart, 16, UINT32_MAX);
    if (!value)
      return std::nullopt;
    return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(*value)));
  }

  bool negative = false;
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
    negative = text[pos] == u'-';
    ++pos;
  }
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  const auto magnitude = ParseDigits(text, pos, 10, limit);
  if (!magnitude)
    return std::nullopt;
  const int64_t value =
      negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
  return static_cast<int>(value);
}

}  // namespace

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
