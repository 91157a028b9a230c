// The driver's marks taken out of the received stream: every mark, split between two reads at
// every position, and byte by byte, gives the same data and the same events.
#include "linemarks.h"

#include <gtest/gtest.h>

#include <vector>

#include "comport.h"

namespace {

using TBytes = std::vector<uint8_t>;

// One stream as the driver marks it and what decoding must give. The two masks gather over the
// whole stream, so two breaks expect the same EV_BREAK and CE_BREAK as one.
struct TMarkCase {
  const char* name;
  TBytes raw;   // as the driver delivers it with PARMRK
  TBytes data;  // what the reader gets
  uint32_t events;
  uint32_t errors;
};

const std::vector<TMarkCase>& MarkCases() {
  static const std::vector<TMarkCase> cases = {
      {"plain bytes", {0x00, 0x41, 0xFE, 0x01}, {0x00, 0x41, 0xFE, 0x01}, 0, 0},
      {"a break", {0x41, 0xFF, 0x00, 0x00, 0x42}, {0x41, 0x42}, EV_BREAK, CE_BREAK},
      {"a break alone", {0xFF, 0x00, 0x00}, {}, EV_BREAK, CE_BREAK},
      {"two breaks", {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00}, {}, EV_BREAK, CE_BREAK},
      {"a bad character is kept",
       {0x10, 0xFF, 0x00, 0x55, 0x11},
       {0x10, 0x55, 0x11},
       EV_ERR,
       CE_RXPARITY},
      {"a bad 0xFF", {0xFF, 0x00, 0xFF}, {0xFF}, EV_ERR, CE_RXPARITY},
      {"one data 0xFF", {0xFF, 0xFF}, {0xFF}, 0, 0},
      {"a run of 0xFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, 0, 0},
      {"0xFF then a 0 byte", {0xFF, 0xFF, 0x00}, {0xFF, 0x00}, 0, 0},
      {"0xFF next to a break",
       {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF},
       {0xFF, 0xFF},
       EV_BREAK,
       CE_BREAK},
      {"a break and a bad character",
       {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x07},
       {0x07},
       EV_BREAK | EV_ERR,
       CE_BREAK | CE_RXPARITY},
      {"0xFF before no mark stays data", {0xFF, 0x41}, {0xFF, 0x41}, 0, 0},
  };
  return cases;
}

struct TDecoded {
  TBytes data;
  uint32_t events = 0;
  uint32_t errors = 0;
};

// Feeds `raw` to one decoder in the pieces that `cuts` (ascending offsets) give.
TDecoded DecodeInPieces(const TBytes& raw, const std::vector<size_t>& cuts) {
  // One decoder serves all pieces, since a mark begun in one piece is finished from what it
  // remembers in the next.
  TLineMarks marks;
  TDecoded out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(raw.size());
  for (size_t to : ends) {
    TBytes piece(raw.begin() + static_cast<long>(from), raw.begin() + static_cast<long>(to));
    // One byte of room more than the piece holds, because a 0xFF held back earlier can come out
    // along with the next byte: {0xFF, 0x41} cut at 1 gives nothing for the first piece and two
    // bytes for the second.
    TBytes room(piece.size() + 1, 0xEE);
    // The same two masks go into every call, so Decode has to add its bits to them; overwriting
    // would lose a break found in an earlier piece.
    const size_t n = marks.Decode(piece.data(), piece.size(), room.data(), out.events, out.errors);
    EXPECT_LE(n, room.size());
    out.data.insert(out.data.end(), room.begin(), room.begin() + static_cast<long>(n));
    from = to;
  }
  EXPECT_FALSE(marks.Midway()) << "a complete stream leaves no mark open";
  return out;
}

void ExpectDecoded(const TMarkCase& c, const TDecoded& got) {
  EXPECT_EQ(got.data, c.data);
  EXPECT_EQ(got.events, c.events);
  EXPECT_EQ(got.errors, c.errors);
}

TEST(LineMarks, EveryMarkSplitAtEveryPosition) {
  for (const TMarkCase& c : MarkCases()) {
    SCOPED_TRACE(c.name);
    ExpectDecoded(c, DecodeInPieces(c.raw, {}));
    // Cuts at 0 and at the full size are meant: they make one piece empty, which must yield no
    // data and leave the decoder's state alone.
    for (size_t cut = 0; cut <= c.raw.size(); ++cut) {
      SCOPED_TRACE(cut);
      ExpectDecoded(c, DecodeInPieces(c.raw, {cut}));
    }
    // DecodeInPieces adds the final end itself, so the cuts stop one short of the size and every
    // piece is a single byte; a break then spans three calls.
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < c.raw.size(); ++cut)
      everyByte.push_back(cut);
    ExpectDecoded(c, DecodeInPieces(c.raw, everyByte));
  }
}

TEST(LineMarks, AMarkCutShortWaitsForItsRest) {
  TLineMarks marks;
  uint32_t events = 0;
  uint32_t errors = 0;
  uint8_t out[4];
  const uint8_t start[] = {0xFF, 0x00};
  // After 0xFF 0x00 the next byte decides: another 0x00 makes it a break, anything else is a bad
  // character to keep, so no data may come out yet.
  EXPECT_EQ(marks.Decode(start, 2, out, events, errors), 0u);
  EXPECT_TRUE(marks.Midway());
  EXPECT_EQ(events, 0u) << "nothing is reported before the mark is whole";
  const uint8_t rest[] = {0x00};
  EXPECT_EQ(marks.Decode(rest, 1, out, events, errors), 0u);
  EXPECT_EQ(events, EV_BREAK);
}

}  // namespace
