// What the serial component needs of a port: the line configuration, the line-event wait, reads
// and writes with the three outcomes the component branches on, and a close that wakes every
// wait at once. A termios implementation serves real devices and pseudo-terminals; tests use
// a scripted one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The line events of a wait (EV_*) and the line-error flags of ClearError (CE_*): the
// component passes them on unchanged in its notifications, so they are public.
#include "kelmora/lintrexcodes.h"
#include "portnames.h"

// Parity and stop-bit codes of the device control block.
inline constexpr uint8_t NOPARITY = 0;
inline constexpr uint8_t ODDPARITY = 1;
inline constexpr uint8_t EVENPARITY = 2;
inline constexpr uint8_t MARKPARITY = 3;
inline constexpr uint8_t ONESTOPBIT = 0;
inline constexpr uint8_t ONE5STOPBITS = 1;
inline constexpr uint8_t TWOSTOPBITS = 2;
inline constexpr uint8_t DTR_CONTROL_DISABLE = 0;
inline constexpr uint8_t RTS_CONTROL_DISABLE = 0;

// The line settings of a port. GetState fills every member from the driver; SetState applies
// them. Members a port cannot express are left as the driver has them.
struct TDcb {
  uint32_t BaudRate = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = NOPARITY;
  uint8_t StopBits = ONESTOPBIT;
  bool fParity = false;  // check the parity of received characters
  bool fOutxCtsFlow = false;
  uint8_t fDtrControl = 1;
  bool fOutX = false;
  bool fInX = false;
  uint8_t fRtsControl = 1;
  // Set by the component's configuration as the first platform had it; a termios line has
  // neither an abort on error nor an event character, so the port leaves them be.
  bool fAbortOnError = false;
  char EvtChar = 0;
  char XonChar = 0x11;
  char XoffChar = 0x13;
};

// Read and write time-outs in milliseconds.
struct TCommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

// How an operation started: done already, under way (finish it with the matching *Result or
// WaitWrite call), or refused.
enum class TIoStart { Completed, Pending, Failed };

// How the wait for a pending write ended.
enum class TWriteWait { Completed, Timeout, Failed };

// A call that fails (false, Failed, a null handle) leaves the system's error in ComLastError()
// of the calling thread (comerror.h).
class IComPort {
 public:
  virtual ~IComPort() = default;

  // Configuration. The component does not examine these results.
  virtual bool GetState(TDcb& dcb) = 0;
  virtual bool SetState(const TDcb& dcb) = 0;
  virtual bool Setup(uint32_t inQueue, uint32_t outQueue) = 0;
  virtual bool SetMask(uint32_t mask) = 0;
  virtual bool SetTimeouts(const TCommTimeouts& timeouts) = 0;

  // Receive side, used by the receive thread only.
  // Starts a wait for a line event. Completed fills `mask` at once.
  virtual TIoStart WaitEvent(uint32_t& mask) = 0;
  // Blocks until the pending wait ends; true with `mask` filled, false when it failed (the
  // port was closed, the device hung up, or an error).
  virtual bool WaitEventResult(uint32_t& mask) = 0;
  // Clears the line's error state: the error flags since the last call, the bytes queued.
  virtual bool ClearError(uint32_t& errors, uint32_t& inQueue) = 0;
  // The bytes queued for reading, leaving the error state alone.
  virtual bool Queued(uint32_t& inQueue) = 0;
  // Starts a read of up to `count` bytes into `buffer` under the read time-outs.
  virtual TIoStart Read(uint8_t* buffer, uint32_t count, uint32_t& got) = 0;
  // Blocks until the pending read ends; true with `got` set to the bytes read, false if it
  // failed.
  virtual bool ReadResult(uint32_t& got) = 0;

  // Transmit side, used by the transmit thread only. `buffer` stays valid and unchanged until
  // the write has ended. The bytes go out after those of every earlier write, in order.
  virtual TIoStart Write(const uint8_t* buffer, uint32_t length, uint32_t& written) = 0;
  // Waits at most `timeoutMs` for the pending write. A write still pending at the limit, or
  // when EndWriteWaits ends the wait, stays queued in the port, as an overlapped write stays in
  // the driver: the rest of its block goes out when the line moves again, ahead of the next
  // write's bytes, until the close discards what the device never took.
  virtual TWriteWait WaitWrite(uint32_t timeoutMs) = 0;
  // The bytes of the last pending write that went out by the end of its wait: all of them once
  // WaitWrite completed, the part written so far when it timed out or failed.
  virtual bool WriteResult(uint32_t& written) = 0;
  // Hands the driver what it takes of the bytes a timed-out write left queued, without
  // waiting; true while some are still queued (the transmit thread then tries again soon).
  virtual bool SendHeld() = 0;
  // Any thread: ends the write wait under way and every later one at once, with Failed; the
  // bytes stay queued for the close, which gives them to the line within its drain bound.
  virtual void EndWriteWaits() = 0;

  // Pauses for up to `ms` milliseconds; returns at once when the port is closed.
  virtual void Pause(uint32_t ms) = 0;

  // Closes the port. Every wait, read, write or pause under way in another thread ends at once
  // with a failure, and every later call fails.
  virtual void Close() = 0;
};

// The port handle the component keeps; null is the invalid handle.
using HCOM = std::shared_ptr<IComPort>;
inline const HCOM INVALID_HANDLE_VALUE{};

// Opens the port that `name` ("COM1" to "COM20") stands for, exclusively, for reading and
// writing; null on any failure, with its errno in ComLastError() (comerror.h). Every call of
// the port is traced on standard error when KELMORA_TRACE=1. Tests replace the opener with
// SetPortOpener. `binding` decides which device a bound name stands for (portnames.h).
HCOM OpenComPort(const std::string& name, const TPortBinding& binding = {});

using TPortOpener = std::function<HCOM(const std::string& name)>;
// Replaces the opener used by OpenComPort; null restores the real one. Returns the previous.
TPortOpener SetPortOpener(TPortOpener opener);
