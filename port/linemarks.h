// Takes the driver's marks (termios PARMRK) out of the received byte stream. The driver writes
// a break as 0xFF 0x00 0x00, a character c that failed the parity or framing check as
// 0xFF 0x00 c, and a data byte 0xFF as 0xFF 0xFF. A mark may be split between two reads, so the
// decoder keeps its place from one call to the next.
#pragma once

#include <cstddef>
#include <cstdint>

class TLineMarks {
 public:
  // Decodes `count` bytes of `in` into `out`, which has room for `count` + 1 bytes (one more
  // than given, for a stray 0xFF kept from the last call). Returns the data bytes written. The line
  // events (EV_BREAK, EV_ERR) and error flags (CE_BREAK, CE_RXPARITY) of the marks found are added
  // to `events` and `errors`.
  size_t Decode(const uint8_t* in, size_t count, uint8_t* out, uint32_t& events, uint32_t& errors);

  // True while a mark has begun but not ended.
  bool Midway() const { return state_ != TState::Data; }

 private:
  enum class TState : uint8_t { Data, Escape, Mark };
  TState state_ = TState::Data;
};
