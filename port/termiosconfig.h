// Translation between the device control block and termios, kept apart from the port so that
// the mapping reads as one table of rules.
#pragma once

#include <termios.h>

#include <cstdint>

#include "comport.h"

// Parity code for space parity (PARENB|CMSPAR); the component never asks for it, but a driver
// may report it.
inline constexpr uint8_t SPACEPARITY = 4;
// Flow-control handshake codes of fDtrControl and fRtsControl.
inline constexpr uint8_t DTR_CONTROL_ENABLE = 1;
inline constexpr uint8_t RTS_CONTROL_ENABLE = 1;
inline constexpr uint8_t RTS_CONTROL_HANDSHAKE = 2;

// Bits per second of a termios speed; 0 for B0 or a speed this table does not know.
uint32_t BaudFromSpeed(speed_t speed);
// The termios speed of `baud`; false for 0 and rates without a termios constant.
bool SpeedFromBaud(uint32_t baud, speed_t& speed);

// Fills the line members of `dcb` that termios expresses. Modem-line state (DTR, RTS) is not
// part of termios and is left to the caller.
void DcbFromTermios(const termios& tio, TDcb& dcb);

// The line's processing off, as the component always has it: raw bytes in and out, nothing
// echoed, no signal or flow-control characters, breaks and bad characters marked in the byte
// stream (PARMRK), reads that return at once. Speed, size, parity and modem control untouched.
void QuietTermios(termios& tio);

// Applies `dcb` to `tio`, starting from the driver's current settings: speed, character size,
// parity and stop bits where `dcb` holds a value termios can express (else left as they are),
// raw mode with the receiver on and modem control ignored, no read minimum or timer, software
// flow control and the input parity check as `dcb` asks, hardware flow control only when RTS
// is to handshake, breaks and checked parity errors marked in the byte stream (PARMRK).
void TermiosFromDcb(const TDcb& dcb, termios& tio);
