// StrToInt on any text: it either returns or throws EConvertError with its message, and it
// agrees with a reference parser written here from the accepted forms, by a different method
// (digit strings compared by length instead of overflow checks while accumulating). IsIntPrefix
// agrees with the reference given one digit more.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "intconv.h"

namespace {

[[noreturn]] void Fail(const char* what, const QString& text) {
  std::fprintf(stderr, "intconv fuzzer: %s for \"%s\"\n", what, text.toUtf8().constData());
  std::abort();
}

bool IsDecimal(char16_t c) {
  return c >= u'0' && c <= u'9';
}

bool IsHex(char16_t c) {
  return IsDecimal(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

unsigned HexValue(char16_t c) {
  if (IsDecimal(c))
    return c - u'0';
  return (c | 0x20) - u'a' + 10;
}

std::u16string_view WithoutLeadingZeros(std::u16string_view digits) {
  while (!digits.empty() && digits.front() == u'0')
    digits.remove_prefix(1);
  return digits;
}

// Hexadecimal digits whose value fits in 32 bits, taken as a signed 32-bit integer.
std::optional<int32_t> RefHex(std::u16string_view digits) {
  if (digits.empty())
    return std::nullopt;
  for (char16_t c : digits) {
    if (!IsHex(c))
      return std::nullopt;
  }
  digits = WithoutLeadingZeros(digits);
  if (digits.size() > 8)
    return std::nullopt;
  uint32_t value = 0;
  for (char16_t c : digits)
    value = value << 4 | HexValue(c);
  int32_t result = 0;
  std::memcpy(&result, &value, sizeof result);
  return result;
}

// An optional sign and decimal digits in the signed 32-bit range.
std::optional<int32_t> RefDecimal(std::u16string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  for (char16_t c : text) {
    if (!IsDecimal(c))
      return std::nullopt;
  }
  const std::u16string_view digits = WithoutLeadingZeros(text);
  // Equal lengths compare as numbers when compared as strings.
  const std::u16string_view limit = negative ? u"2147483648" : u"2147483647";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
    return std::nullopt;
  int64_t value = 0;
  for (char16_t c : digits)
    value = value * 10 + (c - u'0');
  return static_cast<int32_t>(negative ? -value : value);
}

std::optional<int32_t> RefStrToInt(std::u16string_view text) {
  const size_t start = text.find_first_not_of(u' ');
  if (start == std::u16string_view::npos)
    return std::nullopt;
  text.remove_prefix(start);
  for (std::u16string_view prefix : {u"$", u"x", u"X", u"0x", u"0X"}) {
    if (text.starts_with(prefix))
      return RefHex(text.substr(prefix.size()));
  }
  return RefDecimal(text);
}

// The first byte picks how the rest becomes text: as UTF-8, or as raw UTF-16 code units, so
// that lone surrogates and characters beyond Latin-1 (full-width digits, say) come up too.
QString TextOf(const uint8_t* data, size_t size) {
  if (size == 0)
    return QString();
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const size_t restSize = size - 1;
  if ((data[0] & 1) == 0)
    return QString::fromUtf8(rest, static_cast<qsizetype>(restSize));
  QString text(static_cast<qsizetype>(restSize / 2), Qt::Uninitialized);
  for (size_t i = 0; i + 1 < restSize; i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<uint8_t>(rest[i]) |
                                            static_cast<uint8_t>(rest[i + 1]) << 8);
    text[static_cast<qsizetype>(i / 2)] = QChar(unit);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = TextOf(data, size);
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<size_t>(text.size()));
  const std::optional<int32_t> expected = RefStrToInt(units);
  std::optional<int> got;
  try {
    got = StrToInt(text);
  } catch (const EConvertError& error) {
    // what() is a C string: a text with a NUL character shows as far as that character.
    std::string message =
        QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString();
    message.resize(std::min(message.size(), message.find('\0')));
    if (error.what() != message)
      Fail("wrong conversion message", text);
  }
  // Anything else StrToInt throws escapes here, and libFuzzer reports it as a crash.
  if (got.has_value() != expected.has_value())
    Fail(got ? "accepted what the reference refuses" : "refused what the reference accepts", text);
  if (got && *got != *expected)
    Fail("value differs from the reference", text);
  if (got && StrToInt(IntToStr(*got)) != *got)
    Fail("IntToStr does not convert back", text);
  // A beginning of a number is one already or becomes one with one digit more (spaces, a sign
  // or a prefix wait for a digit; nothing else can be mended by what follows).
  std::u16string extended(units);
  extended += u'1';
  const bool prefix = !text.isEmpty() && (expected || RefStrToInt(extended).has_value());
  if (IsIntPrefix(text) != prefix)
    Fail(prefix ? "refused a beginning of a number" : "took a text no digit can mend", text);
  return 0;
}
