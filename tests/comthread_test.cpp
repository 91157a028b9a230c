// The receive cycle against the scripted port: event masks, every fault, read sizes and the
// order of notifications.
#include <gtest/gtest.h>

#include <QEvent>
#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "Lintrex.h"
#include "comnotify.h"
#include "comthread.h"
#include "fakeport.h"
#include "notifyrecorder.h"
#include "ptycomponent.h"
#include "qtmain.h"
#include "seed.h"
#include "streamport.h"

namespace {
using Note = TNotifyRecorder::Note;
using Notes = std::vector<Note>;

// The receive thread's block read.
constexpr uint32_t kBlock = TLintrex::kReadBlockSize;

// Values wrap past 255, and the start value lets two results be joined: Bytes(40) followed by
// Bytes(128, 41) equals Bytes(168).
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

class ReceiveCycle : public ::testing::Test {
 protected:
  // Everything a test scripts must be in place before this call, because the thread begins to use
  // up the port's steps once it is resumed. It works on the fixture's own ring and positions,
  // which is how Unread sees what it stored.
  void Start() {
    thread_ = std::make_unique<Tlintrexthread>(true, port_, &owner_, ring_, writepos_, readpos_);
    thread_->Resume();
  }
  // Runs until the thread has used up the scripted waits and blocks in the next one.
  void RunScript(int waits) {
    // The count includes the wait in progress, so after one scripted wait the thread is done when
    // it blocks in call 2. A failed assertion leaves only this helper; the test body still runs
    // on.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return port_->WaitingForEvent() && port_->WaitCalls() == waits + 1; }, 5000));
    owner_.Settle();
  }
  // readpos_ is the last slot already read and writepos_ the last one written, so the index moves
  // on before it reads: positions 0 and 3 give slots 1, 2 and 3. Equal positions mean empty, so at
  // most kRingSize - 1 bytes can be unread. readpos_ itself stays where it is.
  std::vector<uint8_t> Unread() const {
    std::vector<uint8_t> out;
    for (int i = readpos_; i != writepos_;) {
      i = (i + 1) % TLintrex::kRingSize;
      out.push_back(ring_[i]);
    }
    return out;
  }
  // The order matters: Terminate asks the thread to end, Close then releases a wait it may be
  // blocked in, and only then is it deleted. A test that has already deleted the thread skips all
  // of this.
  void TearDown() override {
    if (thread_) {
      thread_->Terminate();
      port_->Close();
      thread_.reset();
    }
  }

  TNotifyRecorder owner_;
  std::shared_ptr<TFakePort> port_ = std::make_shared<TFakePort>();
  unsigned char ring_[TLintrex::kRingSize] = {};
  int32_t writepos_ = 0;
  int32_t readpos_ = 0;
  // Declared last so that it is destroyed first, since the thread uses the port, owner, ring and
  // positions above.
  std::unique_ptr<Tlintrexthread> thread_;
};

struct MaskCase {
  const char* name;
  uint32_t mask;
  // What the scripted ClearError reports. It becomes the value of NOTIFY_COMERROR, and
  // DataAndBreak shows that it is posted even when it is 0.
  uint32_t errors;
  Notes expected;
  bool reads;
};

// GoogleTest finds this overload by the parameter's type; without it a failure would print the raw
// bytes of the struct instead of the case name.
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.name;
}

class EventMasks : public ReceiveCycle, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(EventMasks, DecideWhatIsPostedAndRead) {
  const MaskCase& c = GetParam();
  // Two bytes are reported as queued whatever the mask, so BreakAlone and LineErrorAlone show that
  // the mask, not the queue, decides whether the thread reads.
  port_->ScriptClear({c.errors, 2});
  if (c.reads)
    port_->ScriptRead({TIoStart::Completed, {0x41, 0x42}, true});
  port_->ScriptWait({TIoStart::Pending, true, c.mask});
  Start();
  RunScript(1);
  EXPECT_EQ(owner_.notes, c.expected);
  // With EV_RXCHAR: the remainder read of 2, then one empty draining read.
  EXPECT_EQ(port_->ReadCounts().size(), c.reads ? 2u : 0u);
}

// The lists fix the order as well: the line error first, then the data, then the event. EV_BREAK
// brings a NOTIFY_COMEVENT carrying the whole mask, hence EV_RXCHAR | EV_BREAK in DataAndBreak,
// while EV_ERR brings no such note.
INSTANTIATE_TEST_SUITE_P(
    Waits, EventMasks,
    ::testing::Values(
        MaskCase{"DataAlone", EV_RXCHAR, 0, {{NOTIFY_RXDATA, 2}}, true},
        MaskCase{"DataAndLineError",
                 EV_RXCHAR | EV_ERR,
                 CE_FRAME,
                 {{NOTIFY_COMERROR, CE_FRAME}, {NOTIFY_RXDATA, 2}},
                 true},
        MaskCase{"BreakAlone",
                 EV_BREAK,
                 CE_BREAK,
                 {{NOTIFY_COMERROR, CE_BREAK}, {NOTIFY_COMEVENT, EV_BREAK}},
                 false},
        MaskCase{
            "DataAndBreak",
            EV_RXCHAR | EV_BREAK,
            0,
            {{NOTIFY_COMERROR, 0}, {NOTIFY_RXDATA, 2}, {NOTIFY_COMEVENT, EV_RXCHAR | EV_BREAK}},
            true},
        MaskCase{"LineErrorAlone", EV_ERR, CE_OVERRUN, {{NOTIFY_COMERROR, CE_OVERRUN}}, false}),
    [](const ::testing::TestParamInfo<MaskCase>& row) { return std::string(row.param.name); });

struct ReadCase {
  const char* name;
  uint32_t queued;
  // Steps are used in order. Except in the last row, counts has one entry more than this list: the
  // final draining read, which finds nothing and ends the cycle.
  std::vector<TFakePort::ReadStep> reads;
  std::vector<uint32_t> counts;  // read sizes asked for
  Notes expected;
  // Equals the sum of the expected NOTIFY_RXDATA values, 128 + 128 + 44 + 1 = 301 in the first
  // row.
  size_t stored;  // bytes that reach the ring
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadSizes : public ReceiveCycle, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadSizes, FaultsAndWhatIsStored) {
  const ReadCase& c = GetParam();
  for (const auto& r : c.reads)
    port_->ScriptRead(r);
  port_->ScriptClear({0, c.queued});
  port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
  Start();
  RunScript(1);
  EXPECT_EQ(port_->ReadCounts(), c.counts);
  EXPECT_EQ(owner_.notes, c.expected);
  // The notes only announce bytes; this checks that as many really arrived in the ring.
  EXPECT_EQ(Unread().size(), c.stored);
}

constexpr auto P = TIoStart::Pending;
constexpr auto C = TIoStart::Completed;
constexpr auto F = TIoStart::Failed;
constexpr int kData = NOTIFY_RXDATA;
constexpr int kFault = NOTIFY_RXFAULT;

// Rows with kBlock + 1 (129) queued get a block read and then a one-byte remainder read, so a
// fault in the first shows whether the second still happens. A short block does not enlarge the
// remainder: after 100 of 128 bytes it is still 1, which makes 101 stored. A fault is posted ahead
// of the bytes of the same read. The last member of a step says whether a pending read's
// completion succeeds.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReadSizes,
    ::testing::Values(
        // 300 queued: two blocks and 44, then draining.
        ReadCase{"Queued300InBlocksThenDraining",
                 300,
                 {{C, Bytes(kBlock), true},
                  {C, Bytes(kBlock), true},
                  {C, Bytes(44), true},
                  {C, {7}, true}},
                 {kBlock, kBlock, 44, 1, 1},
                 {{kData, kBlock}, {kData, kBlock}, {kData, 44}, {kData, 1}},
                 301},
        // Two blocks queued: a block read and a remainder read of a block.
        ReadCase{"TwoBlocksQueuedBlockAndRemainder",
                 2 * kBlock,
                 {{C, Bytes(kBlock), true}, {P, Bytes(kBlock), true}},
                 {kBlock, kBlock, 1},
                 {{kData, kBlock}, {kData, kBlock}},
                 2 * kBlock},
        ReadCase{"NothingQueuedDrainingAlone", 0, {{P, {9}, true}}, {1, 1}, {{kData, 1}}, 1},
        // The bytes of a short block read are kept.
        ReadCase{"BlockShortAtOnce",
                 kBlock + 1,
                 {{C, Bytes(100), true}, {C, {5}, true}},
                 {kBlock, 1, 1},
                 {{kFault, RXFAULT_BLOCK_SHORT_AT_ONCE}, {kData, 100}, {kData, 1}},
                 101},
        ReadCase{"BlockShortPending",
                 kBlock + 1,
                 {{P, Bytes(60), true}, {C, {5}, true}},
                 {kBlock, 1, 1},
                 {{kFault, RXFAULT_BLOCK_SHORT_PENDING}, {kData, 60}, {kData, 1}},
                 61},
        // Reading goes on after a failed block read.
        ReadCase{"BlockFailed",
                 kBlock + 1,
                 {{F, {}, true}, {C, {5}, true}},
                 {kBlock, 1, 1},
                 {{kFault, RXFAULT_BLOCK_FAILED}, {kData, 1}},
                 1},
        ReadCase{"RestShortAtOnce",
                 10,
                 {{C, Bytes(4), true}},
                 {10, 1},
                 {{kFault, RXFAULT_REST_SHORT_AT_ONCE}, {kData, 4}},
                 4},
        ReadCase{"RestShortPending",
                 10,
                 {{P, Bytes(3), true}},
                 {10, 1},
                 {{kFault, RXFAULT_REST_SHORT_PENDING}, {kData, 3}},
                 3},
        // Draining follows a failed remainder read.
        ReadCase{"RestFailed",
                 10,
                 {{F, {}, true}, {C, {1}, true}},
                 {10, 1, 1},
                 {{kFault, RXFAULT_REST_FAILED}, {kData, 1}},
                 1},
        // Pending reads whose completion fails are skipped silently.
        ReadCase{"FailedCompletionsSkipped",
                 kBlock + 1,
                 {{P, Bytes(kBlock), false}, {P, {1}, false}},
                 {kBlock, 1, 1},
                 {},
                 0},
        // A draining read whose completion fails ends draining.
        ReadCase{"FailedDrainingCompletionEndsDraining", 0, {{P, {1}, false}}, {1}, {}, 0}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return std::string(row.param.name); });

TEST_F(ReceiveCycle, FullQueueIsReportedFirstAndStillReadWhole) {
  for (uint32_t i = 0; i < TLintrex::kQueueSize / kBlock; ++i)
    port_->ScriptRead({TIoStart::Completed, Bytes(kBlock, 0), true});
  port_->ScriptClear({0, TLintrex::kQueueSize});
  port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
  Start();
  RunScript(1);
  // The queue divides into whole blocks, so no smaller remainder is expected, only the single
  // draining read at the end.
  std::vector<uint32_t> counts(TLintrex::kQueueSize / kBlock, kBlock);
  counts.push_back(1);
  EXPECT_EQ(port_->ReadCounts(), counts);
  // Calling front() on an empty vector is undefined, so an empty list has to stop the test here.
  ASSERT_FALSE(owner_.notes.empty());
  EXPECT_EQ(owner_.notes.front(), Note(NOTIFY_RXFAULT, RXFAULT_QUEUE_FULL));
  // A full queue's bytes through the ring: overflow is reported, the newest ring size - 1 are
  // kept.
  EXPECT_EQ(Unread().size(), TLintrex::kRingSize - 1u);
}

TEST_F(ReceiveCycle, ThousandQueuedBytesReadWithoutFaultOne) {
  constexpr uint32_t kQueued = 1000;
  // 1000 / 128 gives 7 blocks and the remainder is 104, so eight reads deliver data. The loop
  // below must run before the 1 is added, or the draining read would be given a byte too.
  std::vector<uint32_t> counts(kQueued / kBlock, kBlock);
  counts.push_back(kQueued % kBlock);
  for (const uint32_t count : counts)
    port_->ScriptRead({TIoStart::Completed, Bytes(count, 0), true});
  counts.push_back(1);  // the draining read
  port_->ScriptClear({0, kQueued});
  port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
  Start();
  RunScript(1);
  EXPECT_EQ(port_->ReadCounts(), counts);
  for (const Note& n : owner_.notes)
    EXPECT_NE(n, Note(NOTIFY_RXFAULT, RXFAULT_QUEUE_FULL));
}

TEST_F(ReceiveCycle, DrainingTakesWhatIsAlreadyQueuedInOneRead) {
  // A steady stream: while draining, 40 and then 200 bytes are waiting; each draining read
  // asks for what is there (at most a block), and the last one, finding nothing, asks for 1.
  port_->ScriptClear({0, 0});
  // ClearError counted nothing, so the cycle goes straight to draining, and these two numbers tell
  // the draining reads in turn how much is waiting. 200 is more than a block, so the second read
  // asks for 128.
  port_->ScriptQueued(40);
  port_->ScriptQueued(200);
  port_->ScriptRead({TIoStart::Completed, Bytes(40), true});
  // The values go on at 41, where the first 40 bytes end, so a lost, repeated or swapped byte
  // breaks the comparison with 1 to 168.
  port_->ScriptRead({TIoStart::Completed, Bytes(kBlock, 41), true});
  port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
  Start();
  RunScript(1);
  EXPECT_EQ(port_->ReadCounts(), std::vector<uint32_t>({40, kBlock, 1}));
  EXPECT_EQ(owner_.notes, Notes({{NOTIFY_RXDATA, 40}, {NOTIFY_RXDATA, kBlock}}));
  EXPECT_EQ(Unread(), Bytes(168));
}

struct WaitCase {
  const char* name;
  TFakePort::WaitStep step;
  unsigned int fault;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

class WaitFaults : public ReceiveCycle, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitFaults, EndTheCycleAndPauseInsteadOfSpinning) {
  const WaitCase& c = GetParam();
  port_->ScriptClear({0, 5});  // must not be consumed: the cycle ends before ClearError
  port_->ScriptWait(c.step);
  Start();
  // The thread must block in a second wait for this to succeed, so it also proves that the thread
  // goes back to waiting after the fault.
  RunScript(1);
  EXPECT_EQ(owner_.notes, Notes({{NOTIFY_RXFAULT, c.fault}}));
  // One failed wait costs one pause; without it, a port that keeps refusing the wait would be
  // asked again at full speed.
  EXPECT_EQ(port_->PauseCalls(), 1);
  EXPECT_TRUE(port_->ReadCounts().empty());
  uint32_t errors = 0;
  uint32_t queued = 0;
  // The test takes the scripted step itself: 5 can come back only if the thread has left it
  // unused.
  port_->ClearError(errors, queued);
  EXPECT_EQ(queued, 5u);
}

// EndsAtOnce succeeds and even reports EV_RXCHAR, yet it counts as a fault: a wait is expected to
// start as pending.
INSTANTIATE_TEST_SUITE_P(
    Waits, WaitFaults,
    ::testing::Values(
        WaitCase{"EndsAtOnce", {TIoStart::Completed, true, EV_RXCHAR}, RXFAULT_WAIT_AT_ONCE},
        WaitCase{"Refused", {TIoStart::Failed, true, 0}, RXFAULT_WAIT_FAILED},
        WaitCase{"ResultFails", {TIoStart::Pending, false, 0}, RXFAULT_WAIT_RESULT_FAILED}),
    [](const ::testing::TestParamInfo<WaitCase>& row) { return std::string(row.param.name); });

TEST_F(ReceiveCycle, ClosingThePortEndsAThreadBlockedInTheWait) {
  Start();
  // The thread must be in the wait before the close, or it could end without ever having blocked
  // and the test would show nothing.
  ASSERT_TRUE(ProcessEventsUntil([&] { return port_->WaitingForEvent(); }));
  thread_->Terminate();
  port_->Close();
  ASSERT_TRUE(ProcessEventsUntil([&] { return thread_->Finished(); }, 1000));
  thread_.reset();
}

TEST_F(ReceiveCycle, AStoreStillPendingAtTheCloseIsServedWhileTheThreadIsDeleted) {
  port_->ScriptClear({0, 3});
  port_->ScriptRead({TIoStart::Completed, {1, 2, 3}, true});
  port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
  Start();
  // Do not run the event loop: the thread blocks in Synchronize until the deletion serves it.
  while (port_->ReadCounts().empty())
    std::this_thread::yield();
  thread_->Terminate();
  port_->Close();
  thread_.reset();
  EXPECT_EQ(Unread(), std::vector<uint8_t>({1, 2, 3}));
}

// The window's side: every data notification drains the ring, and each byte keeps the time it
// was taken out, so how long it waited after it arrived is known.
class TRingDrain : public TNotifyRecorder {
 public:
  TRingDrain(unsigned char* ring, int32_t& writepos, int32_t& readpos)
      : ring_(ring), writepos_(writepos), readpos_(readpos) {}
  std::vector<uint8_t> got;
  std::vector<TStreamPort::TClock::time_point> at;
  std::vector<unsigned int> blocks;  // the values of the data notifications

 protected:
  bool event(QEvent* e) override {
    const size_t before = notes.size();
    const bool handled = TNotifyRecorder::event(e);
    if (notes.size() == before || notes.back().first != NOTIFY_RXDATA)
      return handled;
    blocks.push_back(notes.back().second);
    const auto now = TStreamPort::TClock::now();
    while (readpos_ != writepos_) {
      readpos_ = (readpos_ + 1) % TLintrex::kRingSize;
      got.push_back(ring_[readpos_]);
      at.push_back(now);
    }
    return handled;
  }

 private:
  unsigned char* ring_;
  int32_t& writepos_;
  int32_t& readpos_;
};

// How a device's bytes come: in bursts, as a trickle, densely one or two at a time, with gaps
// on either side of the read interval time-out, one byte at a time just around it (960 B/s
// comes 1.04 ms apart), and with breaks and line errors between them.
enum class TArrival { Burst, Trickle, Dense, AroundInterval, Fault, Quiet, OneByOneNearInterval };

struct TSpell {
  TArrival kind;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<std::chrono::microseconds> gaps;  // before each write
};

std::vector<TSpell> RandomSpells(std::mt19937_64& rng, int spells, uint8_t& next, bool denseOnly) {
  using std::chrono::microseconds;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<TSpell> out;
  for (int s = 0; s < spells; ++s) {
    TSpell spell{denseOnly ? TArrival::Dense : static_cast<TArrival>(pick(0, 6)), {}, {}};
    int writes = 0;
    int lo = 1, hi = 1, gapLo = 0, gapHi = 0;
    switch (spell.kind) {
      case TArrival::Burst:
        writes = pick(1, 4), lo = 1, hi = 300, gapLo = 0, gapHi = 100;
        break;
      case TArrival::Trickle:
        writes = pick(1, 6), gapLo = 3000, gapHi = 15000;
        break;
      case TArrival::Dense:
        writes = pick(40, 150), hi = 2, gapLo = 50, gapHi = 300;
        break;
      case TArrival::AroundInterval:
        writes = pick(5, 30), hi = 3, gapLo = 700, gapHi = 1300;
        break;
      case TArrival::OneByOneNearInterval:
        writes = pick(20, 60), gapLo = 900, gapHi = 1200;
        break;
      case TArrival::Fault:
        writes = 1, lo = 0, hi = 0;
        break;
      case TArrival::Quiet:
        writes = 1, lo = 0, hi = 0, gapLo = 0, gapHi = 30000;
        break;
    }
    for (int w = 0; w < writes; ++w) {
      std::vector<uint8_t> bytes(static_cast<size_t>(pick(lo, hi)));
      for (uint8_t& b : bytes)
        b = next++;
      spell.writes.push_back(std::move(bytes));
      spell.gaps.push_back(microseconds(pick(gapLo, gapHi)));
    }
    out.push_back(std::move(spell));
  }
  return out;
}

class StreamReceive : public ::testing::Test {
 protected:
  // Feeds `spells` from a thread of its own and runs the event loop until every byte was
  // taken out of the ring; the feeder cannot hang the test, it only sleeps for its gaps.
  void Run(const std::vector<TSpell>& spells, std::mt19937_64& rng) {
    thread_ = std::make_unique<Tlintrexthread>(true, port_, &owner_, ring_, writepos_, readpos_);
    thread_->Resume();
    size_t total = 0;
    for (const TSpell& spell : spells)
      for (const auto& w : spell.writes)
        total += w.size();
    std::thread feeder([&, faultPick = rng()] {
      std::mt19937_64 local(faultPick);
      for (const TSpell& spell : spells) {
        for (size_t i = 0; i < spell.writes.size(); ++i) {
          std::this_thread::sleep_for(spell.gaps[i]);
          if (spell.kind == TArrival::Fault) {
            const bool brk = local() % 2 == 0;
            port_->Fault(brk ? EV_BREAK : EV_ERR,
                         brk ? CE_BREAK : (local() % 2 ? CE_FRAME : CE_OVERRUN));
          } else if (!spell.writes[i].empty()) {
            port_->Feed(spell.writes[i]);
          }
        }
      }
    });
    const bool all = ProcessEventsUntil([&] { return owner_.got.size() >= total; }, 20000);
    feeder.join();
    owner_.Settle(20);
    EXPECT_TRUE(all) << owner_.got.size() << " of " << total << " bytes stored";
    thread_->Terminate();
    port_->Close();
    thread_.reset();
  }
  void TearDown() override {
    if (thread_) {
      thread_->Terminate();
      port_->Close();
      thread_.reset();
    }
  }

  std::shared_ptr<TStreamPort> port_ = std::make_shared<TStreamPort>();
  unsigned char ring_[TLintrex::kRingSize] = {};
  int32_t writepos_ = 0;
  int32_t readpos_ = 0;
  TRingDrain owner_{ring_, writepos_, readpos_};
  std::unique_ptr<Tlintrexthread> thread_;
};

// Far above the hold limit (a few ms), so that only a block held without bound fails it, not a
// loaded machine's scheduling: with every core busy, the feeder, the receive thread and the
// event loop each wait for a core, and a byte was measured waiting 30 to 75 ms.
constexpr auto kStoredWithin = std::chrono::seconds(1);

// Every byte was stored within kStoredWithin of its arrival; and none was lost to the ring.
void ExpectStoredSoonAndWhole(const std::vector<TStreamPort::TClock::time_point>& arrivals,
                              const std::vector<TStreamPort::TClock::time_point>& stored,
                              const std::vector<Note>& notes, uint64_t seed) {
  for (const Note& n : notes)
    EXPECT_NE(n, Note(NOTIFY_RXFAULT, RXFAULT_RING_OVERFLOW)) << "seed " << seed;
  ASSERT_EQ(arrivals.size(), stored.size()) << "seed " << seed;
  auto worst = TStreamPort::TClock::duration::zero();
  for (size_t i = 0; i < arrivals.size(); ++i)
    worst = std::max(worst, stored[i] - arrivals[i]);
  EXPECT_LE(worst, kStoredWithin)
      << "a byte waited " << std::chrono::duration_cast<std::chrono::microseconds>(worst).count()
      << " us, seed " << seed;
}

TEST_F(StreamReceive, EveryByteIsStoredOnceInOrderSoonAfterItArrives) {
  const uint64_t seed = Seed("stream arrivals");
  std::mt19937_64 rng(seed);
  uint8_t next = 0;
  const std::vector<TSpell> spells = RandomSpells(rng, 40, next, false);
  Run(spells, rng);
  std::vector<uint8_t> fed;
  for (const TSpell& spell : spells)
    for (const auto& w : spell.writes)
      fed.insert(fed.end(), w.begin(), w.end());
  ASSERT_EQ(owner_.got, fed) << "seed " << seed;
  for (const unsigned int block : owner_.blocks) {
    EXPECT_GE(block, 1u) << "seed " << seed;
    EXPECT_LE(block, kBlock) << "seed " << seed;
  }
  ExpectStoredSoonAndWhole(port_->Arrivals(), owner_.at, owner_.notes, seed);
}

TEST_F(StreamReceive, ASteadyStreamIsStoredInBlocksNotByteByByte) {
  // Bytes one or two at a time, well within the read interval of each other: stored a read at
  // a time they would cost a store for every byte or two.
  const uint64_t seed = Seed("steady stream");
  std::mt19937_64 rng(seed);
  uint8_t next = 0;
  const std::vector<TSpell> spells = RandomSpells(rng, 4, next, true);
  Run(spells, rng);
  size_t total = 0;
  for (const unsigned int block : owner_.blocks)
    total += block;
  ASSERT_EQ(total, owner_.got.size());
  EXPECT_LE(owner_.blocks.size() * 4, total)
      << owner_.blocks.size() << " stores for " << total << " bytes, seed " << seed;
}

// The same promises through the component on a pseudo-terminal and the termios port's reads.
class PtyStreamReceive : public TComponentOnPty {
 protected:
  using TClock = std::chrono::steady_clock;
  // Writes `spells` to the master from a thread of its own and takes every stored block out
  // with readall, as a program does on readyRead, until all came or 20 s passed.
  void Run(const std::vector<TSpell>& spells) {
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    QObject::connect(lx_.get(), &TLintrex::readyRead, lx_.get(), [&] {
      const QByteArray bytes = lx_->readall();
      const auto now = TClock::now();
      ++stores;
      got.insert(got.end(), bytes.begin(), bytes.end());
      at.insert(at.end(), static_cast<size_t>(bytes.size()), now);
    });
    for (const TSpell& spell : spells)
      for (const auto& w : spell.writes)
        fed.insert(fed.end(), w.begin(), w.end());
    std::thread feeder([&] {
      for (const TSpell& spell : spells) {
        for (size_t i = 0; i < spell.writes.size(); ++i) {
          std::this_thread::sleep_for(spell.gaps[i]);
          if (spell.writes[i].empty())
            continue;  // a pseudo-terminal carries no line faults
          const auto now = TClock::now();
          pty_.write(spell.writes[i]);
          arrivals.insert(arrivals.end(), spell.writes[i].size(), now);
        }
      }
    });
    const bool all = ProcessEventsUntil([&] { return got.size() >= fed.size(); }, 20000);
    feeder.join();
    lx_->Setconnect(false);
    EXPECT_TRUE(all) << got.size() << " of " << fed.size() << " bytes";
  }

  std::vector<uint8_t> fed;
  std::vector<uint8_t> got;
  std::vector<TClock::time_point> arrivals;
  std::vector<TClock::time_point> at;
  size_t stores = 0;
};

TEST_F(PtyStreamReceive, EveryByteIsStoredOnceInOrderSoonAfterItArrives) {
  const uint64_t seed = Seed("pty arrivals");
  std::mt19937_64 rng(seed);
  uint8_t next = 0;
  Run(RandomSpells(rng, 30, next, false));
  ASSERT_EQ(got, fed) << "seed " << seed;
  ExpectStoredSoonAndWhole(arrivals, at, owner_.notes, seed);
}

TEST_F(PtyStreamReceive, ASteadyStreamIsStoredInBlocksNotByteByByte) {
  const uint64_t seed = Seed("pty steady stream");
  std::mt19937_64 rng(seed);
  uint8_t next = 0;
  Run(RandomSpells(rng, 4, next, true));
  ASSERT_EQ(got, fed) << "seed " << seed;
  EXPECT_LE(stores * 4, got.size())
      << stores << " stores for " << got.size() << " bytes, seed " << seed;
}
}  // namespace
