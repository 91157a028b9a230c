/// @file lintrexcodes.h
/// The numbers the serial component reports to its owner window: the notification codes of a
/// WM_COMNOTIFY and the values that come with codes 2, 3, 4 and 6. Plain C++, without Qt.
#pragma once

#include <cstdint>

/// Event type of a line notification: 0x8196, the application message base 0x8000 plus 406.
/// It lies in Qt's user range, so no event of Qt's own carries this number.
inline constexpr int WM_COMNOTIFY = 0x8196;

/// Notification codes (first parameter); the second parameter is a value.
enum : int {
  NOTIFY_RXDATA = 1,    ///< bytes were stored in the receive ring: the value is their count
  NOTIFY_RXFAULT = 2,   ///< a receive fault: one of RXFAULT_*
  NOTIFY_COMEVENT = 3,  ///< the line events of a wait (EV_*), when one besides data and error
  NOTIFY_COMERROR = 4,  ///< the line-error flags (CE_*), may be 0
  NOTIFY_TXCOUNT = 5,   ///< the number of bytes one write put on the line
  NOTIFY_TXSTATUS = 6,  ///< how a write ended: one of TXSTATUS_*
};

/// Values of NOTIFY_RXFAULT.
enum : unsigned int {
  RXFAULT_QUEUE_FULL = 1,           ///< 1024 bytes or more were queued when a wait ended
  RXFAULT_BLOCK_SHORT_AT_ONCE = 2,  ///< a 128-byte block read, done at once, brought fewer
  RXFAULT_BLOCK_SHORT_PENDING = 3,  ///< a 128-byte block read, finished later, brought fewer
  RXFAULT_BLOCK_FAILED = 4,         ///< a 128-byte block read was refused
  RXFAULT_REST_SHORT_AT_ONCE = 5,   ///< the read of the rest after the blocks, done at once,
                                    ///< brought fewer
  RXFAULT_REST_SHORT_PENDING = 6,   ///< the same read, finished later, brought fewer
  RXFAULT_REST_FAILED = 7,          ///< the same read was refused
  RXFAULT_WAIT_RESULT_FAILED = 8,   ///< a line-event wait under way ended in failure
  RXFAULT_WAIT_FAILED = 9,          ///< a line-event wait was refused
  RXFAULT_WAIT_AT_ONCE = 10,        ///< a line-event wait ended at once
  RXFAULT_RING_OVERFLOW = 11,       ///< the receive ring was full: the oldest unread bytes were
                                    ///< dropped to keep the newest 511
};

/// Line events (the event mask of a wait), the value of NOTIFY_COMEVENT.
inline constexpr uint32_t EV_RXCHAR = 0x0001;  ///< a byte was received
inline constexpr uint32_t EV_BREAK = 0x0040;   ///< a break was received
inline constexpr uint32_t EV_ERR = 0x0080;     ///< a line error (see NOTIFY_COMERROR)

/// Line-error flags, the value of NOTIFY_COMERROR.
inline constexpr uint32_t CE_RXOVER = 0x0001;    ///< the receive queue overflowed
inline constexpr uint32_t CE_OVERRUN = 0x0002;   ///< the hardware lost bytes (overrun)
inline constexpr uint32_t CE_RXPARITY = 0x0004;  ///< a parity error
inline constexpr uint32_t CE_FRAME = 0x0008;     ///< a framing error
inline constexpr uint32_t CE_BREAK = 0x0010;     ///< a break

/// Values of NOTIFY_TXSTATUS.
enum : unsigned int {
  TXSTATUS_PENDING_NOTHING_WRITTEN = 1,  ///< a write that had to wait ended with nothing written
  TXSTATUS_TIMED_OUT = 2,                ///< a write did not end in 1000 ms (its rest goes later)
  TXSTATUS_WAIT_FAILED = 3,              ///< the wait for a write failed
  TXSTATUS_FAILED = 4,                   ///< a write could not be started
  TXSTATUS_COMPLETED_AT_ONCE = 5,        ///< a write was done at once (NOTIFY_TXCOUNT came first)
};
