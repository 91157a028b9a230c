/*
 * Opens a serial line at chosen rates and character sizes and reports each outcome by name through
 * Result. Each command keeps one component for all its opens, so settings carry over from one open
 * to the next.
 */
#include "vmrates.h"

#include <iterator>
#include <string>

#include "Lintrex.h"
#include "vmkit.h"

namespace {

// "<connected> <errorString or linestatus>" of one open, closed again.
std::string OpenOnce(TLintrex& lx) {
  lx.Setconnect(true);
  const bool connected = lx.connect();
  // Read before the disconnect below, while the text still belongs to this open.
  const std::string said = (connected ? lx.linestatus() : lx.errorString()).toStdString();
  lx.Setconnect(false);
  return std::to_string(connected ? 1 : 0) + " " + said;
}

}  // namespace

int UartLines(QWidget& owner) {
  struct TLineCase {
    TLintrex::Enum_lx_baudrate baud;
    TLintrex::Enum_lx_bytesize size;
    TLintrex::Enum_lx_parity parity;
    TLintrex::Enum_lx_stopbits stop;
  };
  const TLineCase cases[] = {
      {TLintrex::BR115200, TLintrex::SEVEN, TLintrex::EVEN, TLintrex::ONEBIT},
      {TLintrex::BR115200, TLintrex::SEVEN, TLintrex::ODD, TLintrex::TWOBITS},
      {TLintrex::BR2400, TLintrex::FIVE, TLintrex::NONEP, TLintrex::ONEBIT},
      {TLintrex::BR2400, TLintrex::SIX, TLintrex::EVEN, TLintrex::ONEBIT}};
  TLintrex lx(&owner);
  SetLine(lx, 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    lx.setBaudrate(cases[i].baud);
    lx.setBytesize(cases[i].size);
    lx.setParity(cases[i].parity);
    lx.setStopbits(cases[i].stop);
    const auto n = static_cast<unsigned>(i);
    // Case 2 gets marks 0x62 and 0x72; beyond 16 cases the two mark ranges would overlap.
    Result("size" + std::to_string(i), OpenBetweenMarks(lx, 0x60 + n, 0x70 + n));
  }
  // The loop leaves 2400 baud, six bits and even parity set.
  SetLine(lx, 1);
  lx.setBaudrate(TLintrex::BR230400);
  Result("refused230400", OpenOnce(lx));
  return 0;
}

int Rates(QWidget& owner, int port) {
  TLintrex lx(&owner);
  SetLine(lx, port);
  lx.setBaudrate(TLintrex::BR921600);
  Result("rate921600", OpenOnce(lx));
  // No SetLine comes between, so the two opens differ only in rate.
  lx.setCustombaud(250000);
  Result("rate250000", OpenOnce(lx));
  return 0;
}
