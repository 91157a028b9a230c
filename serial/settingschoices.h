// The one table of the component's line settings: for each setting, its choices in the order
// of TLintrex's enumeration, each with the text the settings dialog lists and the value the
// line gets. The line configuration and the dialog both read it, and the component's source
// checks at compile time that each table has one row per enumerator. Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "comport.h"

template <typename T>
struct TSettingChoice {
  const char* caption;  // as the dialog lists it
  T line;               // as the driver's control block takes it
};

inline constexpr TSettingChoice<uint32_t> kBaudChoices[] = {
    {"2400", 2400},     {"4800", 4800},    {"9600", 9600},     {"19200", 19200},
    {"38400", 38400},   {"57600", 57600},  {"115200", 115200}, {"230400", 230400},
    {"460800", 460800}, {"921600", 921600}};
// FIVE, SIX and SEVEN came after EIGHT: ordinals 2 to 4.
inline constexpr TSettingChoice<uint8_t> kByteSizeChoices[] = {
    {"4", 4}, {"8", 8}, {"5", 5}, {"6", 6}, {"7", 7}};
// The dialog lists the sizes in natural order; row r of its list is ordinal kByteSizeRows[r].
inline constexpr int kByteSizeRows[] = {0, 2, 3, 4, 1};
inline constexpr TSettingChoice<uint8_t> kParityChoices[] = {
    {"EVEN", EVENPARITY}, {"MARK", MARKPARITY}, {"NONE", NOPARITY}, {"ODD", ODDPARITY}};
inline constexpr TSettingChoice<uint8_t> kStopBitChoices[] = {
    {"1", ONESTOPBIT}, {"1.5", ONE5STOPBITS}, {"2", TWOSTOPBITS}};

// The rates a user may type beyond the listed ones, in bits per second.
inline constexpr uint32_t kCustomBaudMin = 50;
inline constexpr uint32_t kCustomBaudMax = 4000000;

// The dialog row of byte size ordinal `ordinal`; -1 for none.
constexpr int ByteSizeRow(int ordinal) {
  for (size_t row = 0; row < std::size(kByteSizeRows); ++row) {
    if (kByteSizeRows[row] == ordinal)
      return static_cast<int>(row);
  }
  return -1;
}

// The byte size ordinal of dialog row `row`; -1 for none.
constexpr int ByteSizeOfRow(int row) {
  return row >= 0 && static_cast<size_t>(row) < std::size(kByteSizeRows) ? kByteSizeRows[row] : -1;
}

// Each row's size is one more than the row before: the list reads "4" ... "8".
static_assert([] {
  for (size_t row = 1; row < std::size(kByteSizeRows); ++row) {
    if (kByteSizeChoices[kByteSizeRows[row]].line !=
        kByteSizeChoices[kByteSizeRows[row - 1]].line + 1)
      return false;
  }
  return std::size(kByteSizeRows) == std::size(kByteSizeChoices);
}());
