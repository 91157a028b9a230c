// The receive cycle against the scripted port: event masks, every fault, read sizes and the
// order of notifications.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <thread>

#include "comnotify.h"
#include "comthread.h"
#include "fakeport.h"
#include "notifyrecorder.h"
#include "qtmain.h"

namespace {
using Note = TNotifyRecorder::Note;
using Notes = std::vector<Note>;

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

class ReceiveCycle : public ::testing::Test {
 protected:
  void Start() {
    thread_ = std::make_unique<Tlintrexthread>(true, port_, &owner_, ring_, writepos_, readpos_);
    thread_->Resume();
  }
  // Runs until the thread has used up the scripted waits and blocks in the next one.
  void RunScript(int waits) {
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return port_->WaitingForEvent() && port_->WaitCalls() == waits + 1; }, 5000));
    owner_.Settle();
  }
  std::vector<uint8_t> Unread() const {
    std::vector<uint8_t> out;
    for (int i = readpos_; i != writepos_;) {
      i = (i + 1) % 512;
      out.push_back(ring_[i]);
    }
    return out;
  }
  void TearDown() override {
    if (thread_) {
      thread_->Terminate();
      port_->Close();
      thread_.reset();
    }
  }

  TNotifyRecorder owner_;
  std::shared_ptr<TFakePort> port_ = std::make_shared<TFakePort>();
  unsigned char ring_[512] = {};
  int32_t writepos_ = 0;
  int32_t readpos_ = 0;
  std::unique_ptr<Tlintrexthread> thread_;
};

struct MaskCase {
  uint32_t mask;
  uint32_t errors;
  Notes expected;
  bool reads;
};

TEST_F(ReceiveCycle, EventMasksDecideWhatIsPostedAndRead) {
  const MaskCase cases[] = {
      {0x0001, 0, {{NOTIFY_RXDATA, 2}}, true},
      {0x0081, 0x0008, {{NOTIFY_COMERROR, 0x0008}, {NOTIFY_RXDATA, 2}}, true},
      {0x0040, 0x0010, {{NOTIFY_COMERROR, 0x0010}, {NOTIFY_COMEVENT, 0x0040}}, false},
      {0x0041, 0, {{NOTIFY_COMERROR, 0}, {NOTIFY_RXDATA, 2}, {NOTIFY_COMEVENT, 0x0041}}, true},
      {0x0080, 0x0002, {{NOTIFY_COMERROR, 0x0002}}, false},
  };
  Start();
  int waits = 0;
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.mask);
    owner_.notes.clear();
    const size_t readsBefore = port_->ReadCounts().size();
    port_->ScriptClear({c.errors, 2});
    if (c.reads)
      port_->ScriptRead({TIoStart::Completed, {0x41, 0x42}, true});
    port_->ScriptWait({TIoStart::Pending, true, c.mask});
    RunScript(++waits);
    EXPECT_EQ(owner_.notes, c.expected);
    const size_t reads = port_->ReadCounts().size() - readsBefore;
    // With EV_RXCHAR: the remainder read of 2, then one empty draining read.
    EXPECT_EQ(reads, c.reads ? 2u : 0u);
  }
}

struct ReadCase {
  const char* name;
  uint32_t queued;
  std::vector<TFakePort::ReadStep> reads;
  std::vector<uint32_t> counts;  // read sizes asked for
  Notes expected;
  size_t stored;  // bytes that reach the ring
};

TEST_F(ReceiveCycle, ReadSizesFaultsAndWhatIsStored) {
  const auto P = TIoStart::Pending;
  const auto C = TIoStart::Completed;
  const auto F = TIoStart::Failed;
  const ReadCase cases[] = {
      {"300 queued: 128, 128, 44, then draining",
       300,
       {{C, Bytes(128), true}, {C, Bytes(128), true}, {C, Bytes(44), true}, {C, {7}, true}},
       {128, 128, 44, 1, 1},
       {{1, 128}, {1, 128}, {1, 44}, {1, 1}},
       301},
      {"256 queued: a block read and a remainder read of 128",
       256,
       {{C, Bytes(128), true}, {P, Bytes(128), true}},
       {128, 128, 1},
       {{1, 128}, {1, 128}},
       256},
      {"0 queued: draining alone", 0, {{P, {9}, true}}, {1, 1}, {{1, 1}}, 1},
      {"fault 2: short block read at once, the bytes are kept",
       129,
       {{C, Bytes(100), true}, {C, {5}, true}},
       {128, 1, 1},
       {{2, 2}, {1, 100}, {1, 1}},
       101},
      {"fault 3: short pending block read",
       129,
       {{P, Bytes(60), true}, {C, {5}, true}},
       {128, 1, 1},
       {{2, 3}, {1, 60}, {1, 1}},
       61},
      {"fault 4: failed block read, reading goes on",
       129,
       {{F, {}, true}, {C, {5}, true}},
       {128, 1, 1},
       {{2, 4}, {1, 1}},
       1},
      {"fault 5: short remainder read at once",
       10,
       {{C, Bytes(4), true}},
       {10, 1},
       {{2, 5}, {1, 4}},
       4},
      {"fault 6: short pending remainder read",
       10,
       {{P, Bytes(3), true}},
       {10, 1},
       {{2, 6}, {1, 3}},
       3},
      {"fault 7: failed remainder read, draining follows",
       10,
       {{F, {}, true}, {C, {1}, true}},
       {10, 1, 1},
       {{2, 7}, {1, 1}},
       1},
      {"pending reads whose completion fails are skipped silently",
       129,
       {{P, Bytes(128), false}, {P, {1}, false}},
       {128, 1, 1},
       {},
       0},
      {"a draining read whose completion fails ends draining", 0, {{P, {1}, false}}, {1}, {}, 0},
  };
  Start();
  int waits = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.notes.clear();
    readpos_ = writepos_;
    const size_t before = port_->ReadCounts().size();
    for (const auto& r : c.reads)
      port_->ScriptRead(r);
    port_->ScriptClear({0, c.queued});
    port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
    RunScript(++waits);
    const auto all = port_->ReadCounts();
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + static_cast<long>(before), all.end()), c.counts);
    EXPECT_EQ(owner_.notes, c.expected);
    EXPECT_EQ(Unread().size(), c.stored);
  }
}

TEST_F(ReceiveCycle, FullQueueIsReportedFirstAndStillReadWhole) {
  for (int i = 0; i < 8; ++i)
    port_->ScriptRead({TIoStart::Completed, Bytes(128, 0), true});
  port_->ScriptClear({0, 1024});
  port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
  Start();
  RunScript(1);
  const std::vector<uint32_t> counts = {128, 128, 128, 128, 128, 128, 128, 128, 1};
  EXPECT_EQ(port_->ReadCounts(), counts);
  ASSERT_FALSE(owner_.notes.empty());
  EXPECT_EQ(owner_.notes.front(), Note(NOTIFY_RXFAULT, 1));
  // 1024 bytes through a ring of 511: overflow is reported, the newest 511 are kept.
  EXPECT_EQ(Unread().size(), 511u);
}

TEST_F(ReceiveCycle, ThousandQueuedBytesReadWithoutFaultOne) {
  for (int i = 0; i < 7; ++i)
    port_->ScriptRead({TIoStart::Completed, Bytes(128, 0), true});
  port_->ScriptRead({TIoStart::Completed, Bytes(104, 0), true});
  port_->ScriptClear({0, 1000});
  port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
  Start();
  RunScript(1);
  const std::vector<uint32_t> counts = {128, 128, 128, 128, 128, 128, 128, 104, 1};
  EXPECT_EQ(port_->ReadCounts(), counts);
  for (const Note& n : owner_.notes)
    EXPECT_NE(n, Note(NOTIFY_RXFAULT, 1));
}

TEST_F(ReceiveCycle, DrainingTakesWhatIsAlreadyQueuedInOneRead) {
  // A steady stream: while draining, 40 and then 200 bytes are waiting; each draining read
  // asks for what is there (at most a block), and the last one, finding nothing, asks for 1.
  port_->ScriptClear({0, 0});
  port_->ScriptQueued(40);
  port_->ScriptQueued(200);
  port_->ScriptRead({TIoStart::Completed, Bytes(40), true});
  port_->ScriptRead({TIoStart::Completed, Bytes(128, 41), true});
  port_->ScriptWait({TIoStart::Pending, true, EV_RXCHAR});
  Start();
  RunScript(1);
  EXPECT_EQ(port_->ReadCounts(), std::vector<uint32_t>({40, 128, 1}));
  EXPECT_EQ(owner_.notes, Notes({{NOTIFY_RXDATA, 40}, {NOTIFY_RXDATA, 128}}));
  EXPECT_EQ(Unread(), Bytes(168));
}

TEST_F(ReceiveCycle, WaitFaultsEndTheCycleAndPauseInsteadOfSpinning) {
  struct WaitCase {
    TFakePort::WaitStep step;
    unsigned int fault;
  };
  const WaitCase cases[] = {
      {{TIoStart::Completed, true, EV_RXCHAR}, 10},
      {{TIoStart::Failed, true, 0}, 9},
      {{TIoStart::Pending, false, 0}, 8},
  };
  Start();
  int waits = 0;
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.fault);
    owner_.notes.clear();
    const int pauses = port_->PauseCalls();
    port_->ScriptClear({0, 5});  // must not be consumed: the cycle ends before ClearError
    port_->ScriptWait(c.step);
    RunScript(++waits);
    EXPECT_EQ(owner_.notes, Notes({{NOTIFY_RXFAULT, c.fault}}));
    EXPECT_EQ(port_->PauseCalls(), pauses + 1);
    EXPECT_TRUE(port_->ReadCounts().empty());
    uint32_t errors = 0;
    uint32_t queued = 0;
    port_->ClearError(errors, queued);
    EXPECT_EQ(queued, 5u);
  }
}

TEST_F(ReceiveCycle, ClosingThePortEndsAThreadBlockedInTheWait) {
  Start();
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
}  // namespace
