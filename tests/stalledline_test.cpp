// The component on a line whose far end stops reading and reads again at random moments: the
// far end gets the accepted bytes in order, all of them once it reads again before the close,
// a prefix of them when the close comes while it stalls; and a close on a stalled line ends
// the writes' waits instead of waiting them out. Random trials print their seed;
// KELMORA_SEED replays one.
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "comtxthread.h"
#include "deviceclose.h"
#include "lintrexcodes.h"
#include "outputdrain.h"
#include "ptycomponent.h"
#include "ptyfarend.h"
#include "stopsignals.h"

namespace {

using TBytes = std::vector<uint8_t>;

// The close's own bound on a stalled line: its drain, which gives up on a line that takes
// nothing, and the device's close() it waits for. A close that waits out a write's limit
// (TlintrexTxthread::kWriteLimitMs) overruns it.
constexpr qint64 kStalledCloseBoundMs =
    TOutputDrain::kCap.count() + kCloseWaitMs + 200;  // the slack: a busy machine
static_assert(kStalledCloseBoundMs < TlintrexTxthread::kWriteLimitMs);

class StalledLine : public TComponentOnPty {
 protected:
  // Sends one block of random length and content; it must be taken.
  void SendBlock(std::mt19937& random, TBytes& accepted) {
    TBytes block(1 + random() % TLintrex::kSendBlockSize);
    for (uint8_t& b : block)
      b = static_cast<uint8_t>(random());
    ASSERT_TRUE(lx_->sendcmd(block.data(), static_cast<int>(block.size())));
    accepted.insert(accepted.end(), block.begin(), block.end());
  }
  // Sends blocks until a write has timed out on the full line since the call: from then on
  // the line takes nothing, however busy the machine is.
  void SendUntilTimedOut(std::mt19937& random, TBytes& accepted) {
    owner_.Settle(1);
    const int before = Count(TXSTATUS_TIMED_OUT);
    QElapsedTimer timer;
    timer.start();
    // Each send on the full line waits at most the write limit: bounded in time as in count.
    for (int i = 0; i < 400 && timer.elapsed() < 20000; ++i) {
      SendBlock(random, accepted);
      owner_.Settle(1);
      if (Count(TXSTATUS_TIMED_OUT) > before)
        return;
    }
    FAIL() << "the line never stalled";
  }
  int Count(unsigned int status) const {
    return static_cast<int>(std::count(owner_.notes.begin(), owner_.notes.end(),
                                       TNotifyRecorder::Note{NOTIFY_TXSTATUS, status}));
  }
  static bool IsPrefix(const TBytes& got, const TBytes& of) {
    return got.size() <= of.size() && std::equal(got.begin(), got.end(), of.begin());
  }
};

// Stalls and resumes of the far end at random moments while blocks are sent: a write that
// timed out keeps its bytes ahead of the next block, so once the far end reads again before
// the close it has every accepted byte, in order, and never a gap.
TEST_F(StalledLine, AFarEndThatReadsAgainGetsEveryAcceptedByteInOrder) {
  const unsigned seed = TestSeed();
  std::mt19937 random(seed);
  int timedOut = 0;
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    owner_.notes.clear();
    TBytes accepted;
    {
      TFarEnd peer(pty_.master());
      // Spells of stalling and reading, each a random number of blocks; a stall ends only
      // after a write waited on the full line, so some waits time out.
      const int spells = 2 + static_cast<int>(random() % 3);
      for (int spell = 0; spell < spells; ++spell) {
        peer.Stall(true);
        SendUntilTimedOut(random, accepted);
        for (int more = static_cast<int>(random() % 3); more > 0; --more)
          SendBlock(random, accepted);
        peer.Stall(false);
        for (int reading = static_cast<int>(random() % 40); reading > 0; --reading)
          SendBlock(random, accepted);
        if (HasFatalFailure())
          return;
      }
      // The last bytes reach the far end with no further send: the thread hands on what a
      // timed-out write left whenever the line takes it.
      ProcessEventsUntil([&] { return peer.Got().size() >= accepted.size(); }, 10000);
      const TBytes got = peer.Got();
      EXPECT_EQ(got.size(), accepted.size());
      EXPECT_TRUE(got == accepted) << (IsPrefix(got, accepted) ? "a prefix only" : "a gap");
      owner_.Settle(30);
      timedOut += Count(TXSTATUS_TIMED_OUT);
      lx_->Setconnect(false);
    }
    ClearBoxes();
    pty_.drain(20);
  }
  // Otherwise the trials showed nothing of a write whose wait ended.
  EXPECT_GT(timedOut, 0);
}

// A close while the far end stalls, after a random number of clicks' worth of single bytes on
// the full line: it ends the pending write's wait at once, stays within its own bound, and what
// the far end then reads is a prefix of what was accepted.
TEST_F(StalledLine, ACloseWhileTheFarEndStallsIsBoundedAndLeavesAPrefix) {
  const unsigned seed = TestSeed();
  std::mt19937 random(seed);
  for (int trial = 0; trial < 5; ++trial) {
    const int clicks = 1 + static_cast<int>(random() % 3);
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << " trial " << trial << " clicks " << clicks);
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    owner_.notes.clear();
    TBytes accepted;
    qint64 took = 0;
    size_t closeNotes = 0;
    {
      TFarEnd peer(pty_.master());
      for (int reading = static_cast<int>(random() % 20); reading > 0; --reading)
        SendBlock(random, accepted);
      peer.Stall(true);
      SendUntilTimedOut(random, accepted);
      for (int i = 0; i < clicks; ++i) {
        const auto value = static_cast<unsigned char>(random());
        ASSERT_TRUE(lx_->sendbyte(value));
        accepted.push_back(value);
      }
      // What the writes before the last one reported is in; from here on, what the close
      // brings.
      owner_.Settle(20);
      closeNotes = owner_.notes.size();
      QElapsedTimer timer;
      timer.start();
      lx_->Setconnect(false);
      took = timer.elapsed();
      peer.Stall(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const TBytes got = peer.Got();
      EXPECT_TRUE(IsPrefix(got, accepted)) << got.size() << " of " << accepted.size();
      EXPECT_LT(got.size(), accepted.size()) << "the stalled line took everything";
    }
    EXPECT_LT(took, kStalledCloseBoundMs) << "the close waited out a write";
    owner_.Settle(30);
    // The last write's wait was ended by the close, not by its limit, and is no failure.
    for (size_t i = closeNotes; i < owner_.notes.size(); ++i)
      EXPECT_NE(owner_.notes[i].first, NOTIFY_TXSTATUS)
          << "after the close: " << owner_.notes[i].second;
    ClearBoxes();
    pty_.drain(20);
  }
}

// A stop signal that arrives while a send waits for the slot on a stalled line ends that wait
// (the send is not taken), so the main thread reaches the close at once instead of after the
// write's limit, once per click still queued; once the main thread has taken the signal, sends
// wait for the slot again.
TEST_F(StalledLine, AStopSignalEndsASendsWaitForTheSlot) {
  const int stops = CatchStopSignals();
  ASSERT_GE(stops, 0);
  const unsigned seed = TestSeed();
  std::mt19937 random(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  lx_->Setconnect(true);
  ASSERT_TRUE(lx_->connect());
  TBytes accepted;
  {
    TFarEnd peer(pty_.master());
    peer.Stall(true);
    SendUntilTimedOut(random, accepted);
    ASSERT_TRUE(lx_->sendbyte(0x41));  // pending: the next send waits for its slot
    const int signo = random() % 2 == 0 ? SIGTERM : SIGHUP;
    std::thread signaller([signo, delay = random() % 200] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + delay));
      kill(getpid(), signo);
    });
    QElapsedTimer timer;
    timer.start();
    const bool taken = lx_->sendbyte(0x42);
    const qint64 waited = timer.elapsed();
    signaller.join();
    EXPECT_FALSE(taken) << "the send waited out the write's limit (" << waited << " ms)";
    // Every send after it gives up at once as long as the signal waits.
    EXPECT_FALSE(lx_->sendbyte(0x43));
    EXPECT_EQ(ReadStopSignal(stops), signo);
    // Taken: the next send waits for the slot as before, and gets it when the write times out.
    EXPECT_TRUE(lx_->sendbyte(0x44));
    lx_->Setconnect(false);
  }
  ClearBoxes();
}

// On a line that takes everything, every block handed over before the close arrives, however
// soon the close follows it.
TEST_F(StalledLine, OnALiveLineEveryAcceptedByteArrivesWhateverTheClosesMoment) {
  const unsigned seed = TestSeed();
  std::mt19937 random(seed);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial);
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    TBytes accepted;
    {
      TFarEnd peer(pty_.master());
      for (int n = static_cast<int>(random() % 30); n >= 0; --n) {
        if (random() % 2 == 0) {
          const auto value = static_cast<unsigned char>(random());
          ASSERT_TRUE(lx_->sendbyte(value));
          accepted.push_back(value);
        } else {
          SendBlock(random, accepted);
        }
      }
      lx_->Setconnect(false);
      ProcessEventsUntil([&] { return peer.Got().size() >= accepted.size(); }, 5000);
      EXPECT_TRUE(peer.Got() == accepted) << peer.Got().size() << " of " << accepted.size();
    }
    ClearBoxes();
  }
}

}  // namespace
