#include "linemarks.h"

#include "comport.h"

size_t TLineMarks::Decode(const uint8_t* in, size_t count, uint8_t* out, uint32_t& events,
                          uint32_t& errors) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = in[i];
    switch (state_) {
      case TState::Data:
        if (c == 0xFF) {
          state_ = TState::Escape;
        } else {
          out[n++] = c;
        }
        break;
      case TState::Escape:
        if (c == 0x00) {
          state_ = TState::Mark;
        } else {
          // 0xFF 0xFF is one data byte 0xFF. Anything else after 0xFF is no mark the driver
          // writes; both bytes are kept as data rather than lost.
          out[n++] = 0xFF;
          if (c != 0xFF)
            out[n++] = c;
          state_ = TState::Data;
        }
        break;
      case TState::Mark:
        // A framing or parity error on a 0 byte reads the same as a break; the driver's own
        // counters (TIOCGICOUNT), where it has them, tell the two apart.
        if (c == 0x00) {
          events |= EV_BREAK;
          errors |= CE_BREAK;
        } else {
          // The character is delivered as received, as with no error character set.
          events |= EV_ERR;
          errors |= CE_RXPARITY;
          out[n++] = c;
        }
        state_ = TState::Data;
        break;
    }
  }
  return n;
}
