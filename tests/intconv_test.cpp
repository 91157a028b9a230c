// The integer conversion behind every command: exactly the accepted forms, the 32-bit limits,
// and the conversion error's message.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "application.h"
#include "intconv.h"

namespace {

struct TConversionCase {
  const char16_t* text;
  std::optional<int> value;  // nothing: the text is refused
};

const TConversionCase kCases[] = {
    // Decimal, with optional sign and leading spaces.
    {u"0", 0},
    {u"7", 7},
    {u"007", 7},
    {u"+5", 5},
    {u"-1", -1},
    {u"-0", 0},
    {u"  42", 42},
    {u"   -12", -12},
    {u" +3", 3},
    {u"300", 300},
    {u"2147483647", INT_MAX},
    {u"+2147483647", INT_MAX},
    {u"-2147483648", INT_MIN},
    {u"000000000002147483647", INT_MAX},
    // Hexadecimal behind each prefix, either case, taken as signed 32 bits.
    {u"$41", 65},
    {u"x41", 65},
    {u"X41", 65},
    {u"0x41", 65},
    {u"0X41", 65},
    {u"$aBcD", 0xABCD},
    {u"0xff", 255},
    {u"  $10", 16},
    {u"0x0", 0},
    {u"$7FFFFFFF", INT_MAX},
    {u"$80000000", INT_MIN},
    {u"$FFFFFFFF", -1},
    {u"0xffffffff", -1},
    {u"$FFFFFF00", -256},
    {u"$000000041", 65},  // nine digits, but the value fits
    {u"0x0000000000FFFFFFFF", -1},
    // Refused.
    {u"", std::nullopt},
    {u" ", std::nullopt},
    {u"   ", std::nullopt},
    {u"+", std::nullopt},
    {u"-", std::nullopt},
    {u"--1", std::nullopt},
    {u"+-1", std::nullopt},
    {u" + 1", std::nullopt},
    {u"$", std::nullopt},
    {u"x", std::nullopt},
    {u"X", std::nullopt},
    {u"0x", std::nullopt},
    {u"0X", std::nullopt},
    {u"$ 1", std::nullopt},
    {u"-$1", std::nullopt},
    {u"+$1", std::nullopt},
    {u"-0x1", std::nullopt},
    {u"0x-1", std::nullopt},
    {u"00x41", std::nullopt},
    {u"$G", std::nullopt},
    {u"0x1g", std::nullopt},
    {u"7 ", std::nullopt},
    {u"$41 ", std::nullopt},
    {u"1 2", std::nullopt},
    {u"12a", std::nullopt},
    {u"abc", std::nullopt},
    {u"1.5", std::nullopt},
    {u"1e3", std::nullopt},
    {u"\t7", std::nullopt},
    {u"7\n", std::nullopt},
    {u"\u00a07", std::nullopt},  // no-break space is not a space
    {u"\uff17", std::nullopt},   // full-width digit seven
    {u"2147483648", std::nullopt},
    {u"-2147483649", std::nullopt},
    {u"99999999999999999999", std::nullopt},
    {u"$100000000", std::nullopt},
    {u"0x1FFFFFFFF", std::nullopt},
};

TEST(StrToInt, AcceptsExactlyTheDocumentedForms) {
  for (const TConversionCase& c : kCases) {
    const QString text = QString::fromUtf16(c.text);
    SCOPED_TRACE(text.toStdString());
    if (c.value) {
      EXPECT_EQ(StrToInt(text), *c.value);
    } else {
      EXPECT_THROW(StrToInt(text), EConvertError);
    }
  }
}

TEST(StrToInt, ErrorNamesTheTextAndIsAPlatformException) {
  const struct {
    const char16_t* text;
    const char* message;
  } cases[] = {
      {u"abc", "'abc' is not a valid integer value"},
      {u"", "'' is not a valid integer value"},
      {u"7 ", "'7 ' is not a valid integer value"},
      {u"%1 设置", "'%1 设置' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    try {
      StrToInt(QString::fromUtf16(c.text));
      ADD_FAILURE() << c.message;
    } catch (const Exception& error) {
      EXPECT_EQ(QString::fromUtf8(error.what()), QString::fromUtf8(c.message));
      EXPECT_NE(dynamic_cast<const EConvertError*>(&error), nullptr);
    }
  }
  // What the default error display makes of it.
  EXPECT_EQ(TApplication::ExceptionText(QStringLiteral("'abc' is not a valid integer value")),
            QStringLiteral("'abc' is not a valid integer value."));
}

TEST(IntToStr, PlainDecimal) {
  EXPECT_EQ(IntToStr(0), QStringLiteral("0"));
  EXPECT_EQ(IntToStr(44), QStringLiteral("44"));
  EXPECT_EQ(IntToStr(-1), QStringLiteral("-1"));
  EXPECT_EQ(IntToStr(INT_MAX), QStringLiteral("2147483647"));
  EXPECT_EQ(IntToStr(INT_MIN), QStringLiteral("-2147483648"));
}

// A text is the beginning of a number exactly when it is one already or becomes one with one
// more digit: any other beginning (spaces, a sign, a prefix) takes a digit next, and nothing
// can mend a text that has gone wrong. Short random texts over the characters that matter.
TEST(IsIntPrefix, IsTheBeginningOfSomeNumber) {
  const auto converts = [](const QString& text) {
    try {
      StrToInt(text);
      return true;
    } catch (const EConvertError&) {
      return false;
    }
  };
  const unsigned seed = qEnvironmentVariableIsSet("KELMORA_SEED")
                            ? qEnvironmentVariableIntValue("KELMORA_SEED")
                            : std::random_device{}();
  std::printf("seed %u (KELMORA_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  const QString alphabet = QStringLiteral(" +-$xX019aFg");
  std::vector<QString> texts = {
      "",          "-",          "$",           "0x",          "0X",         "  ",
      " -",        "+",          "-2147483648", "-2147483649", "2147483647", "2147483648",
      "$FFFFFFFF", "$100000000", "$000000001",  "x-1"};
  for (int trial = 0; trial < 20000; ++trial) {
    QString text;
    for (int k = static_cast<int>(random() % 7); k > 0; --k)
      text += alphabet[static_cast<qsizetype>(random() % alphabet.size())];
    texts.push_back(text);
  }
  for (const QString& text : texts) {
    const bool expected = !text.isEmpty() && (converts(text) || converts(text + u'1'));
    ASSERT_EQ(IsIntPrefix(text), expected) << "'" << text.toStdString() << "'";
  }
}

}  // namespace
