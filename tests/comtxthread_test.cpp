// The transmit thread against the scripted port: every write outcome with feedback on and
// off, the hand-off slot, stop, and the sending operations of the component.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>
#include <thread>

#include "Lintrex.h"
#include "comnotify.h"
#include "comtxthread.h"
#include "fakeconnect.h"
#include "fakeport.h"
#include "notifyrecorder.h"
#include "qtmain.h"

namespace {
using Note = TNotifyRecorder::Note;
using Notes = std::vector<Note>;

// The notes a write posts: the bytes it put on the line, and how it ended.
Note Sent(unsigned int count) {
  return {NOTIFY_TXCOUNT, count};
}
Note Status(unsigned int status) {
  return {NOTIFY_TXSTATUS, status};
}

class Transmit : public ::testing::Test {
 protected:
  // The thread is created suspended, so a test can script the port or hand over a block before
  // Resume lets the body run.
  void Make() { thread_ = std::make_unique<TlintrexTxthread>(true, port_, &owner_); }
  // The vector is gone when this returns, while the write may come much later, so the tests rely
  // on submit having kept its own copy.
  bool Submit(std::vector<uint8_t> bytes) {
    return thread_->submit(bytes.data(), static_cast<int>(bytes.size()));
  }
  void TearDown() override {
    if (thread_) {
      // The thread is told to stop before its port is closed, and it is deleted while the port and
      // the owner still exist.
      thread_->stop();
      port_->Close();
      thread_.reset();
    }
  }

  TNotifyRecorder owner_;
  std::shared_ptr<TFakePort> port_ = std::make_shared<TFakePort>();
  std::unique_ptr<TlintrexTxthread> thread_;
};

struct OutcomeCase {
  const char* name;
  TFakePort::WriteStep step;
  Notes feedbackOn;
  Notes feedbackOff;
};

TEST_F(Transmit, EveryWriteOutcomeIsReportedAsTheFeedbackSwitchSays) {
  const auto C = TIoStart::Completed;
  const auto P = TIoStart::Pending;
  const OutcomeCase cases[] = {
      {"completed at once",
       {C, 3, TWriteWait::Completed, false},
       {Sent(3), Status(TXSTATUS_COMPLETED_AT_ONCE)},
       {Status(TXSTATUS_COMPLETED_AT_ONCE)}},
      {"pending, completed with 3", {P, 3, TWriteWait::Completed, false}, {Sent(3)}, {}},
      {"pending, completed with 0",
       {P, 0, TWriteWait::Completed, false},
       {Status(TXSTATUS_PENDING_NOTHING_WRITTEN)},
       {Status(TXSTATUS_PENDING_NOTHING_WRITTEN)}},
      {"pending, timed out",
       {P, 0, TWriteWait::Timeout, false},
       {Status(TXSTATUS_TIMED_OUT)},
       {Status(TXSTATUS_TIMED_OUT)}},
      {"pending, wait failed",
       {P, 0, TWriteWait::Failed, false},
       {Status(TXSTATUS_WAIT_FAILED)},
       {Status(TXSTATUS_WAIT_FAILED)}},
      // A block partly written when its wait ended: the count says how much of it went out.
      {"pending, timed out with 2 of 3 out",
       {P, 2, TWriteWait::Timeout, false},
       {Sent(2), Status(TXSTATUS_TIMED_OUT)},
       {Status(TXSTATUS_TIMED_OUT)}},
      {"pending, wait failed with 1 of 3 out",
       {P, 1, TWriteWait::Failed, false},
       {Sent(1), Status(TXSTATUS_WAIT_FAILED)},
       {Status(TXSTATUS_WAIT_FAILED)}},
      {"failed at once",
       {TIoStart::Failed, 0, TWriteWait::Completed, false},
       {Status(TXSTATUS_FAILED)},
       {Status(TXSTATUS_FAILED)}},
  };
  Make();
  thread_->Resume();
  for (const bool feedback : {true, false}) {
    thread_->txfeedback = feedback;
    for (const OutcomeCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (feedback ? " / on" : " / off"));
      owner_.notes.clear();
      port_->ScriptWrite(c.step);
      ASSERT_TRUE(Submit({1, 2, 3}));
      thread_->waitidle();
      owner_.Settle(30);
      EXPECT_EQ(owner_.notes, feedback ? c.feedbackOn : c.feedbackOff);
    }
  }
}

TEST_F(Transmit, SubmitIsRefusedWhileABlockIsInFlightAndLeavesItAlone) {
  port_->ScriptWrite({TIoStart::Pending, 2, TWriteWait::Completed, true});
  Make();
  thread_->Resume();
  ASSERT_TRUE(Submit({0x10, 0x11}));
  // The refusal does not depend on whether the thread has already picked up the first block;
  // either way it has not been written to its end.
  EXPECT_FALSE(Submit({0x20}));
  // The held write must have reached the port before Release is called for it.
  while (port_->Writes().empty())
    std::this_thread::yield();
  port_->Release();
  thread_->waitidle();
  ASSERT_TRUE(Submit({0x30}));
  thread_->waitidle();
  // 0x20 is missing and 0x10, 0x11 are intact, so the refused block neither replaced the one in
  // flight nor was kept for later.
  const std::vector<std::vector<uint8_t>> expected = {{0x10, 0x11}, {0x30}};
  EXPECT_EQ(port_->Writes(), expected);
}

TEST_F(Transmit, LengthsOutside1To255AreRefused) {
  Make();
  std::vector<uint8_t> block(256, 0xEE);
  // The buffer has only 256 bytes, so 1000 must be refused by its length alone, before anything is
  // read from it.
  for (const int len : {0, -1, 256, 1000}) {
    EXPECT_FALSE(thread_->submit(block.data(), len)) << len;
  }
  EXPECT_TRUE(thread_->submit(block.data(), 255));
}

TEST_F(Transmit, ABlockHandedOverBeforeTheBodyStartsIsWrittenFirst) {
  Make();
  ASSERT_TRUE(Submit({0x42}));
  thread_->Resume();
  thread_->waitidle();
  EXPECT_EQ(port_->Writes(), std::vector<std::vector<uint8_t>>({{0x42}}));
}

// submit said the block was taken, so stopping the thread before it picked the block up must
// not lose it: it is written, and reported, before the thread ends.
TEST_F(Transmit, ABlockNotYetPickedUpWhenStoppedIsStillWritten) {
  Make();
  ASSERT_TRUE(Submit({0x42}));
  thread_->stop();
  thread_->Resume();
  thread_->WaitFor();
  owner_.Settle(30);
  EXPECT_EQ(port_->Writes(), std::vector<std::vector<uint8_t>>({{0x42}}));
  // No write was scripted, so the port completes it at once with its one byte, which gives both a
  // count and a status.
  EXPECT_EQ(owner_.notes, Notes({Sent(1), Status(TXSTATUS_COMPLETED_AT_ONCE)}));
}

TEST_F(Transmit, StopWhileWaitingEndsWithoutWritingOrPosting) {
  Make();
  thread_->Resume();
  // This may come before the body has reached its wait or while it is waiting; both must end the
  // same way.
  thread_->stop();
  thread_->WaitFor();
  owner_.Settle(30);
  EXPECT_TRUE(thread_->Finished());
  EXPECT_TRUE(port_->Writes().empty());
  EXPECT_TRUE(owner_.notes.empty());
}

// A write that completes as the stop comes is reported as completed, before the thread ends.
TEST_F(Transmit, StopWhileWritingReportsThatWriteFirst) {
  port_->ScriptWrite({TIoStart::Pending, 1, TWriteWait::Completed, true});
  Make();
  thread_->Resume();
  ASSERT_TRUE(Submit({7}));
  while (port_->Writes().empty())
    std::this_thread::yield();
  port_->Release();
  thread_->waitidle();
  thread_->stop();
  thread_->WaitFor();
  owner_.Settle(30);
  EXPECT_EQ(owner_.notes, Notes({Sent(1)}));
}

// The stop ends a write's wait on a line that takes nothing instead of waiting out its limit
// (which would post TXSTATUS_TIMED_OUT), and reports no failure for it: the port keeps the
// block's rest, and its close gives the line what it takes.
TEST_F(Transmit, StopEndsAPendingWritesWaitInsteadOfWaitingOutItsLimit) {
  for (const bool writeStarted : {true, false}) {
    SCOPED_TRACE(writeStarted ? "stop during the wait" : "stop before the block is picked up");
    port_ = std::make_shared<TFakePort>();
    owner_.notes.clear();
    port_->ScriptWrite({TIoStart::Pending, 0, TWriteWait::Completed, true});
    Make();
    if (writeStarted) {
      thread_->Resume();
      ASSERT_TRUE(Submit({7}));
      while (port_->Writes().empty())
        std::this_thread::yield();
      thread_->stop();
    } else {
      ASSERT_TRUE(Submit({7}));
      thread_->stop();
      thread_->Resume();
    }
    thread_->WaitFor();
    owner_.Settle(30);
    EXPECT_EQ(port_->Writes(), std::vector<std::vector<uint8_t>>({{7}}));
    EXPECT_EQ(owner_.notes, Notes({}));
    port_->Close();
    thread_.reset();
  }
}

// The component's sending operations over the scripted port.
class Sending : public ::testing::Test {
 protected:
  void SetUp() override {
    lx_ = std::make_unique<TLintrex>(&owner_);
    // The test keeps a share of the port the component will open, to script it and to look at what
    // was written.
    port_ = opener_.port;
  }
  void TearDown() override {
    lx_.reset();
    ClearBoxes();
  }
  TFakeOpener opener_;
  TNotifyRecorder owner_;
  std::unique_ptr<TLintrex> lx_;
  std::shared_ptr<TFakePort> port_;
};

TEST_F(Sending, NothingIsSentWhileDisconnected) {
  unsigned char block[3] = {1, 2, 3};
  EXPECT_FALSE(lx_->sendbyte(1));
  EXPECT_FALSE(lx_->sendcmd(block, 3));
  lx_->set_txfeedback(false);  // no thread: does nothing
  lx_->set_rxfeedback(false);
  owner_.Settle(20);
  EXPECT_TRUE(owner_.notes.empty());
}

TEST_F(Sending, SendcmdChecksTheLengthAndWrites255AsOneBlock) {
  lx_->Setconnect(true);
  std::vector<unsigned char> block(256);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<unsigned char>(i);
  for (const int len : {0, -1, 256})
    EXPECT_FALSE(lx_->sendcmd(block.data(), len)) << len;
  ASSERT_TRUE(lx_->sendcmd(block.data(), 255));
  ASSERT_TRUE(lx_->sendbyte(0x99));  // returns once the first block has been written
  // sendbyte waits for the block before it, not for its own, so the second write may still be
  // outstanding here.
  ASSERT_TRUE(ProcessEventsUntil([&] { return port_->Writes().size() == 2; }));
  EXPECT_EQ(port_->Writes()[0], std::vector<uint8_t>(block.begin(), block.begin() + 255));
  EXPECT_EQ(port_->Writes()[1], std::vector<uint8_t>({0x99}));
}

TEST_F(Sending, ASecondSendWaitsForTheFirstWriteToEndWithoutSpinning) {
  port_->ScriptWrite({TIoStart::Pending, 0, TWriteWait::Completed, true});  // never completes
  lx_->Setconnect(true);
  ASSERT_TRUE(lx_->sendbyte(1));
  QElapsedTimer timer;
  timer.start();
  // clock() counts the processor time of the whole process, so spinning in either thread would
  // show, while blocked time does not count.
  std::clock_t cpu = std::clock();
  // The first write is never released, so this call returns only after the transmit thread has
  // given it up.
  ASSERT_TRUE(lx_->sendbyte(2));
  cpu = std::clock() - cpu;
  EXPECT_GE(timer.elapsed(), 900);  // the first write was given up after its limit
  // Blocking rather than spinning: far less than the second of processor time a spin burns.
  EXPECT_LT(static_cast<double>(cpu) / CLOCKS_PER_SEC, 0.5);
  owner_.Settle(30);
  // Only the first note is compared, because notes of the second write may already follow it.
  EXPECT_EQ(owner_.notes.front(), Status(TXSTATUS_TIMED_OUT));
}

TEST_F(Sending, FeedbackComesBackWithEveryNewConnection) {
  lx_->Setconnect(true);
  lx_->set_txfeedback(false);
  ASSERT_TRUE(lx_->sendbyte(1));
  ASSERT_TRUE(lx_->sendbyte(2));  // waits for the first write
  owner_.Settle(30);
  EXPECT_EQ(owner_.notes,
            Notes({Status(TXSTATUS_COMPLETED_AT_ONCE), Status(TXSTATUS_COMPLETED_AT_ONCE)}));
  lx_->Setconnect(false);
  lx_->Setconnect(true);
  // Notes still on their way from the old connection must arrive before the list is cleared, or
  // they would be counted with the new one.
  owner_.Settle(30);
  owner_.notes.clear();
  ASSERT_TRUE(lx_->sendbyte(3));
  ASSERT_TRUE(ProcessEventsUntil([&] { return owner_.notes.size() >= 2; }));
  // The Sent note is the proof: feedback was switched off before the reconnection and nothing here
  // switched it on again.
  EXPECT_EQ(owner_.notes, Notes({Sent(1), Status(TXSTATUS_COMPLETED_AT_ONCE)}));
}
}  // namespace
