// The configuration the component gives every port it opens: the line, the line events the
// receive thread waits for and its read time-outs. Plain C++ without Qt, so that the port
// layer's tests configure a pseudo-terminal by the very same steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "comport.h"

// The four line values of a configuration in the control block's terms; an empty one keeps
// what the driver reported.
struct TLineValues {
  std::optional<uint32_t> baudRate;
  std::optional<uint8_t> byteSize;
  std::optional<uint8_t> parity;
  std::optional<uint8_t> stopBits;
};

// The read time-outs of the receive thread: 1 ms between bytes, 10 ms a byte plus 10 ms.
inline constexpr TCommTimeouts kComReadTimeouts{1, 10, 10, 0, 0};

// The line values of the component's four settings, each the ordinal of TLintrex's enumeration;
// a setting outside its table stays empty. A `custombaud` other than 0 is the rate instead of
// `baudrate`'s, when it lies within kCustomBaudMin..kCustomBaudMax.
TLineValues LineValuesOfSettings(int baudrate, int bytesize, int parity, int stopbits,
                                 int custombaud = 0);

// What of `line` has no value: "no valid baud rate" and so on, joined by ", "; empty when
// every value is there.
std::string MissingValues(const TLineValues& line);

// What the line read back as `back` did not take of `asked`, in words for the user ("230400
// baud is not supported by this device (it gave 9600)"); empty when it took the rate and the
// character size. Four data bits, which termios cannot express, leave the line's size as it
// was. Parity and stop bits are not judged: a pseudo-terminal, for one, keeps neither.
std::string LineNotTaken(const TLineValues& asked, const TDcb& back);

// Puts `line` on `dcb`, with the options the component always sets: no flow control of either
// kind, DTR and RTS off, no parity check, no abort on error, no event character.
void ApplyLine(TDcb& dcb, const TLineValues& line);

// TLintrex::setcom's line on an open port: the driver's control block with `line` applied.
void SetLine(IComPort& port, const TLineValues& line);

// The line read back from `port` after SetLine: empty when it took `line` (or cannot report
// it), else what it did not take (LineNotTaken).
std::string CheckLine(IComPort& port, const TLineValues& line);

// The line events the receive thread waits for and its read time-outs.
void SetReceiveEvents(IComPort& port);
