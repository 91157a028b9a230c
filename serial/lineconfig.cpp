/*
 * Turns the component's four setting ordinals into control block values, puts them on an open port
 * and reads the line back to find what the device did not take. LineValuesOfSettings starts the
 * path, SetLine writes its result, and CheckLine compares afterwards, so it must follow SetLine. A
 * value that could not be resolved travels as an empty optional: MissingValues names it, ApplyLine
 * leaves the driver's own value in its place, and LineNotTaken does not judge it.
 */
#include "lineconfig.h"

#include "settingschoices.h"

namespace {

constexpr uint32_t kEventMask = EV_RXCHAR | EV_BREAK | EV_ERR;  // 0x00C1

// The line value of choice `ordinal` of `table`; empty outside the table.
template <typename T, size_t N>
std::optional<T> Lookup(const TSettingChoice<T> (&table)[N], int ordinal) {
  if (ordinal < 0 || static_cast<size_t>(ordinal) >= N)
    return std::nullopt;
  return table[ordinal].line;
}

template <typename T>
void Put(const std::optional<T>& value, T& member) {
  if (value)
    member = *value;
}
}  // namespace

TLineValues LineValuesOfSettings(int baudrate, int bytesize, int parity, int stopbits,
                                 int custombaud) {
  // The initialisers follow the member order of TLineValues. Parity and stop bits have the same
  // type, so swapping them would still compile. Ordinals are not sizes: bytesize 2 gives 5 data
  // bits, because the table runs 4, 8, 5, 6, 7.
  TLineValues line{Lookup(kBaudChoices, baudrate), Lookup(kByteSizeChoices, bytesize),
                   Lookup(kParityChoices, parity), Lookup(kStopBitChoices, stopbits)};
  // A rate out of range empties baudRate instead of falling back to the listed one: with baudrate
  // 2 and custombaud 49 the result is no rate, not 9600.
  if (custombaud != 0) {
    const auto rate = static_cast<uint32_t>(custombaud);
    line.baudRate = custombaud > 0 && rate >= kCustomBaudMin && rate <= kCustomBaudMax
                        ? std::optional<uint32_t>(rate)
                        : std::nullopt;
  }
  return line;
}

std::string MissingValues(const TLineValues& line) {
  std::string missing;
  const auto add = [&missing](bool present, const char* what) {
    if (present)
      return;
    if (!missing.empty())
      missing += ", ";
    missing += std::string("no valid ") + what;
  };
  add(line.baudRate.has_value(), "baud rate");
  add(line.byteSize.has_value(), "data bits");
  add(line.parity.has_value(), "parity");
  add(line.stopBits.has_value(), "stop bits");
  return missing;
}

namespace {
// "230400 baud is not supported ..." or "7 data bits are not supported ...".
std::string NotSupported(const std::string& asked, const char* verb, const std::string& gave) {
  return asked + " " + verb + " not supported by this device (it gave " + gave + ")";
}
}  // namespace

// Only the first difference is reported, the rate before the character size.
std::string LineNotTaken(const TLineValues& asked, const TDcb& back) {
  if (asked.baudRate && *asked.baudRate != back.BaudRate) {
    return NotSupported(
        std::to_string(*asked.baudRate) + " baud", "is",
        back.BaudRate != 0 ? std::to_string(back.BaudRate) : std::string("a rate it cannot name"));
  }
  // Four data bits have no termios form: the line keeps its size, as it always has.
  if (asked.byteSize && *asked.byteSize != 4 && *asked.byteSize != back.ByteSize) {
    return NotSupported(std::to_string(*asked.byteSize) + " data bits", "are",
                        std::to_string(back.ByteSize));
  }
  return {};
}

void ApplyLine(TDcb& dcb, const TLineValues& line) {
  Put(line.baudRate, dcb.BaudRate);
  Put(line.byteSize, dcb.ByteSize);
  Put(line.parity, dcb.Parity);
  Put(line.stopBits, dcb.StopBits);
  // These options are set even when all four line values are empty.
  dcb.fOutX = false;
  dcb.fInX = false;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = false;
  dcb.EvtChar = 0;
  dcb.fParity = false;
}

void SetLine(IComPort& port, const TLineValues& line) {
  TDcb dcb;
  port.GetState(dcb);
  ApplyLine(dcb, line);
  port.SetState(dcb);
}

std::string CheckLine(IComPort& port, const TLineValues& line) {
  // A port that cannot report its line cannot be judged: it runs as configured.
  TDcb back;
  if (!port.GetState(back))
    return {};
  return LineNotTaken(line, back);
}

void SetReceiveEvents(IComPort& port) {
  port.SetMask(kEventMask);
  port.SetTimeouts(kComReadTimeouts);
}
