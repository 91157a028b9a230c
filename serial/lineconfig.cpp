/*
 * Turns setting ordinals into driver values and writes them to an open port; an ordinal without a
 * table row travels as an empty optional and leaves the driver's own value standing.
 */
#include "lineconfig.h"

#include "settingschoices.h"

namespace {

constexpr uint32_t kEventMask = EV_RXCHAR | EV_BREAK | EV_ERR;  // 0x00C1

// The line value of choice `ordinal` of `table`; empty outside the table.
template <typename T, size_t N>
std::optional<T> Lookup(const TSettingChoice<T> (&table)[N], int ordinal) {
  // With the two byte-size rows, ordinal 1 gives 8, while 2 or -1 gives empty.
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

TLineValues LineValuesOfSettings(int baudrate, int bytesize, int parity, int stopbits) {
  // Parity precedes stop bits, as in TLineValues; both are uint8_t, so a swap would still compile.
  return {Lookup(kBaudChoices, baudrate), Lookup(kByteSizeChoices, bytesize),
          Lookup(kParityChoices, parity), Lookup(kStopBitChoices, stopbits)};
}

void ApplyLine(TDcb& dcb, const TLineValues& line) {
  Put(line.baudRate, dcb.BaudRate);
  Put(line.byteSize, dcb.ByteSize);
  Put(line.parity, dcb.Parity);
  Put(line.stopBits, dcb.StopBits);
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
  // Read first, because ApplyLine sets only some fields and SetState writes back the whole block.
  port.GetState(dcb);
  ApplyLine(dcb, line);
  port.SetState(dcb);
}

void SetReceiveEvents(IComPort& port) {
  port.SetMask(kEventMask);
  // A 128-byte read may thus last 128 * 10 + 10 = 1290 ms in total.
  port.SetTimeouts(kComReadTimeouts);
}
