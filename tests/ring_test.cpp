// The receive ring: storechunk's wrap, notification rule and overflow rule, and readcmd and
// readbyte, checked against a plain queue that keeps the newest 511 bytes.
#include <gtest/gtest.h>

#include <deque>

#include "Lintrex.h"
#include "comnotify.h"
#include "comthread.h"
#include "fakeconnect.h"
#include "lintrex_p.h"
#include "notifyrecorder.h"
#include "qtmain.h"

namespace {
using Note = TNotifyRecorder::Note;
using Notes = std::vector<Note>;

// The notes a store posts: the bytes it stored, and the overflow that dropped the oldest.
Note Stored(unsigned int count) {
  return {NOTIFY_RXDATA, count};
}
const Note kOverflow = {NOTIFY_RXFAULT, RXFAULT_RING_OVERFLOW};

// Both positions name the last slot used, so the oldest unread byte sits one slot after readpos
// and equal positions mean an empty ring. One of the 512 slots therefore stays unused, and at most
// 511 bytes can wait. Nothing is scripted on the fake ports, so the ring holds just what the tests
// put there.
class Ring : public ::testing::Test {
 protected:
  void SetUp() override {
    lx_ = new TLintrex(&owner_);
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    // Store dereferences rxthread, so a missing thread must end the test here.
    ASSERT_NE(rxthread, nullptr);
    ClearBoxes();
  }
  void TearDown() override {
    // The component goes first, while the fixture's opener and note recorder still exist.
    delete lx_;
    ClearBoxes();
  }
  // Puts the ring at readpos `r` and writepos `w`, unread bytes taken from `model_`.
  void Place(int r, int w) {
    kelmora::ringreadpos(*lx_) = r;
    kelmora::ringwritepos(*lx_) = w;
    model_.clear();
    for (int i = r; i != w;) {
      // The position moves before the byte is written, so Place(510, 1) fills slots 511, 0 and 1
      // with 249, 0 and 7, and Place(42, 42) leaves the ring empty. Multiplying by 7 gives
      // neighbouring slots different values, so a byte from the wrong slot shows.
      i = (i + 1) % TLintrex::kRingSize;
      kelmora::ringbuffer(*lx_)[i] = static_cast<unsigned char>(i * 7);
      model_.push_back(static_cast<uint8_t>(i * 7));
    }
  }
  // Stores a block of `n` bytes as the receive thread would.
  void Store(int n, uint8_t first) {
    for (int k = 0; k < n; ++k) {
      rxthread->chunkdata()[k] = static_cast<unsigned char>(first + k);
      model_.push_back(static_cast<uint8_t>(first + k));
    }
    // The ring drops its oldest bytes when it overflows, so the model must too: 500 unread and 20
    // more leave 511, with the first 9 gone.
    while (model_.size() > TLintrex::kRingSize - 1)
      model_.pop_front();
    rxthread->chunkcount() = static_cast<uint32_t>(n);
    rxthread->storechunk();
  }
  std::vector<uint8_t> ReadAll() {
    unsigned char buffer[TLintrex::kRingSize];
    int count = -1;
    // A false return leaves count at -1, which is no valid length, so it must be ruled out before
    // the range is built.
    if (!lx_->readcmd(buffer, count))
      return {};
    return std::vector<uint8_t>(buffer, buffer + count);
  }
  Notes TakeNotes() {
    owner_.Settle(20);
    Notes n = owner_.notes;
    // Clearing makes each call return just the notes that came since the last one.
    owner_.notes.clear();
    return n;
  }

  TFakeOpener opener_;
  TNotifyRecorder owner_;
  TLintrex* lx_ = nullptr;
  std::deque<uint8_t> model_;
};

struct StoreCase {
  const char* name;
  int readpos, writepos, n;
  bool rxfeedback;
  Notes notes;
  int newwritepos;
};

TEST_F(Ring, StoreWrapsNotifiesAndKeepsTheNewest511) {
  // Without feedback a store posts when writepos enters another quarter of 128 slots: 120 to 130
  // goes from quarter 0 to 1, while 100 to 110 stays in 0. Overflow means unread plus new bytes
  // exceed 511, so 384 + 127 fits and 384 + 128 does not. That fault is posted with or without
  // feedback and comes before the data note.
  const StoreCase cases[] = {
      {"20 bytes from 500 wrap to 8; quarter 3 to 0", 500, 500, 20, false, {Stored(20)}, 8},
      {"5 bytes from 511 land at 0..4", 511, 511, 5, false, {Stored(5)}, 4},
      {"same quarter posts nothing", 100, 100, 10, false, {}, 110},
      {"into the next quarter posts", 120, 120, 10, false, {Stored(10)}, 130},
      {"one byte onto 128 posts", 127, 127, 1, false, {Stored(1)}, 128},
      {"one byte onto 129 posts nothing", 128, 128, 1, false, {}, 129},
      {"one byte onto 0 posts", 511, 511, 1, false, {Stored(1)}, 0},
      {"with feedback every block posts", 100, 100, 10, true, {Stored(10)}, 110},
      {"empty ring, 128 bytes: no fault", 7, 7, 128, true, {Stored(128)}, 135},
      {"384 unread and 127 more fill it to 511", 0, 384, 127, true, {Stored(127)}, 511},
      {"384 unread and 128 more overflow", 0, 384, 128, true, {kOverflow, Stored(128)}, 0},
      {"500 unread and 20 more overflow", 0, 500, 20, true, {kOverflow, Stored(20)}, 8},
      {"511 unread and one more overflow", 300, 299, 1, false, {kOverflow}, 300},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    lx_->set_rxfeedback(c.rxfeedback);
    Place(c.readpos, c.writepos);
    // Drops notes left from before, so the comparison sees this store alone.
    TakeNotes();
    Store(c.n, 0xA0);
    EXPECT_EQ(TakeNotes(), c.notes);
    EXPECT_EQ(kelmora::ringwritepos(*lx_), c.newwritepos);
    const std::vector<uint8_t> expected(model_.begin(), model_.end());
    EXPECT_EQ(ReadAll(), expected);
    EXPECT_TRUE(ReadAll().empty()) << "readcmd takes everything at once";
  }
}

TEST_F(Ring, ReadcmdTakesUnreadBytesOldestFirstAcrossTheWrap) {
  struct ReadCase {
    int readpos, writepos;
    size_t count;
  };
  // The count is (writepos - readpos) modulo 512: 500 to 10 gives 11 bytes up to slot 511 and 11
  // more from slot 0.
  const ReadCase cases[] = {{500, 10, 22}, {511, 3, 4}, {0, 511, 511}, {5, 6, 1}, {511, 510, 511}};
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.readpos << "->" << c.writepos);
    Place(c.readpos, c.writepos);
    const std::vector<uint8_t> expected(model_.begin(), model_.end());
    const std::vector<uint8_t> got = ReadAll();
    EXPECT_EQ(got.size(), c.count);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(kelmora::ringreadpos(*lx_), c.writepos);
  }
}

TEST_F(Ring, EmptyRingLeavesOutputsAlone) {
  Place(42, 42);
  unsigned char buffer[TLintrex::kRingSize];
  buffer[0] = 0x5A;
  int count = 77;
  EXPECT_FALSE(lx_->readcmd(buffer, count));
  EXPECT_EQ(count, 77);
  EXPECT_EQ(buffer[0], 0x5A);
  unsigned char byte = 0x33;
  EXPECT_FALSE(lx_->readbyte(byte));
  EXPECT_EQ(byte, 0x33);
}

TEST_F(Ring, ReadbyteTakesOneAtATimeAcrossTheWrap) {
  Place(510, 1);
  std::vector<uint8_t> got;
  unsigned char byte = 0;
  while (lx_->readbyte(byte))
    got.push_back(byte);
  EXPECT_EQ(got, std::vector<uint8_t>(model_.begin(), model_.end()));
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(kelmora::ringreadpos(*lx_), 1);
}

TEST_F(Ring, UnreadBytesWaitThroughACloseForTheNextOpen) {
  Place(20, 25);
  const std::vector<uint8_t> expected(model_.begin(), model_.end());
  lx_->Setconnect(false);
  unsigned char buffer[TLintrex::kRingSize];
  int count = 0;
  unsigned char byte = 0;
  // Five bytes are waiting, yet both reads must refuse while the port is closed.
  EXPECT_FALSE(lx_->readcmd(buffer, count));
  EXPECT_FALSE(lx_->readbyte(byte));
  lx_->Setconnect(true);
  ASSERT_TRUE(lx_->connect());
  // The second open gets a new fake port with nothing scripted, so these bytes can only come from
  // the ring.
  EXPECT_EQ(ReadAll(), expected);
}
// A program's buffer may be smaller than the ring: readcmd with a capacity takes at most that
// many, oldest first, and leaves the rest in order for the next call, at every position of the
// ring and every capacity; readall takes everything. Nothing is written past the capacity.
TEST_F(Ring, ReadcmdWithACapacityTakesAtMostThatManyInOrder) {
  const int positions[][2] = {{0, 100}, {400, 30}, {511, 99}, {200, 199}, {10, 10}};
  for (const auto& [r, w] : positions) {
    for (const int capacity : {1, 16, 128, 510, 511, 512}) {
      SCOPED_TRACE(::testing::Message()
                   << "readpos " << r << ", writepos " << w << ", capacity " << capacity);
      Place(r, w);
      const std::vector<uint8_t> expected(model_.begin(), model_.end());
      std::vector<uint8_t> got;
      // Eight marker bytes lie behind the capacity to catch a write past it.
      std::vector<unsigned char> buffer(static_cast<size_t>(capacity) + 8, 0xEE);
      int count = -1;
      while (lx_->readcmd(buffer.data(), capacity, count)) {
        // A successful read must make progress, or this loop would not end. With 511 unread and a
        // capacity of 510 it succeeds twice, for 510 bytes and then 1.
        ASSERT_GE(count, 1);
        ASSERT_LE(count, capacity);
        for (size_t k = static_cast<size_t>(capacity); k < buffer.size(); ++k)
          ASSERT_EQ(buffer[k], 0xEE) << "written past the capacity";
        got.insert(got.end(), buffer.begin(), buffer.begin() + count);
        ASSERT_LE(got.size(), expected.size());
      }
      EXPECT_EQ(got, expected);
    }
  }
  Place(300, 20);
  const std::vector<uint8_t> expected(model_.begin(), model_.end());
  const QByteArray all = lx_->readall();
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.end()), expected);
  EXPECT_TRUE(lx_->readall().isEmpty());
  int count = -1;
  unsigned char one = 0;
  EXPECT_FALSE(lx_->readcmd(&one, 0, count));
  EXPECT_EQ(count, -1);
}

}  // namespace
