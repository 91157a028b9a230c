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

inline constexpr TSettingChoice<uint32_t> kBaudChoices[] = {{"2400", 2400},   {"4800", 4800},
                                                            {"9600", 9600},   {"19200", 19200},
                                                            {"38400", 38400}, {"57600", 57600}};
inline constexpr TSettingChoice<uint8_t> kByteSizeChoices[] = {{"4", 4}, {"8", 8}};
inline constexpr TSettingChoice<uint8_t> kParityChoices[] = {
    {"EVEN", EVENPARITY}, {"MARK", MARKPARITY}, {"NONE", NOPARITY}, {"ODD", ODDPARITY}};
inline constexpr TSettingChoice<uint8_t> kStopBitChoices[] = {
    {"1", ONESTOPBIT}, {"1.5", ONE5STOPBITS}, {"2", TWOSTOPBITS}};
