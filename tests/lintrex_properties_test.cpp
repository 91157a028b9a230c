// The component's promises on a pseudo-terminal, each checked over many random trials. Every
// trial draws from its own seed, which a failure prints; KELMORA_SEED=<seed> replays that trial
// first, and KELMORA_TRIALS=<n> changes how many are drawn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lintrex.h"
#include "comnotify.h"
#include "lintrexnotify.h"
#include "notifyrecorder.h"
#include "procstats.h"
#include "ptycomponent.h"
#include "ptyfarend.h"
#include "ptypair.h"
#include "qtmain.h"

namespace {

using TRandom = std::mt19937_64;

// The seeds of `count` trials (a quarter of them under the sanitizers, which run each many times
// slower): the one named by KELMORA_SEED first, then fresh ones.
std::vector<uint64_t> TrialSeeds(size_t count) {
  if (kSanitized)
    count = (count + 3) / 4;
  if (const char* trials = std::getenv("KELMORA_TRIALS"))
    count = std::strtoul(trials, nullptr, 10);
  std::vector<uint64_t> seeds;
  if (const char* seed = std::getenv("KELMORA_SEED"))
    seeds.push_back(std::strtoull(seed, nullptr, 0));
  std::random_device device;
  while (seeds.size() < count)
    seeds.push_back((uint64_t{device()} << 32) | device());
  return seeds;
}

std::string Replay(uint64_t seed) {
  return "replay with KELMORA_SEED=" + std::to_string(seed) + " KELMORA_TRIALS=1";
}

class Promises : public TComponentOnPty {};

// A write reported as failed or given up (code 6 other than "completed at once").
bool AnyWriteFailed(const std::vector<TNotifyRecorder::Note>& notes) {
  for (const auto& [code, value] : notes) {
    if (code == NOTIFY_TXSTATUS && value != TXSTATUS_COMPLETED_AT_ONCE)
      return true;
  }
  return false;
}

// Every byte sendbyte or sendcmd accepted reaches the far end, once and in order, whatever the
// stream and wherever the close falls in it: random blocks of 1 to 255 bytes, sent one by one
// or as blocks, with random pauses, then the close at once or a moment later. Only a write
// reported failed may cut the stream short, and then what arrived is a prefix of it.
TEST_F(Promises, EveryAcceptedByteArrivesInOrderWhereverTheCloseFalls) {
  TFarEnd far(pty_.master());
  for (const uint64_t seed : TrialSeeds(1000)) {
    SCOPED_TRACE(Replay(seed));
    TRandom random(seed);
    const auto draw = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    owner_.notes.clear();
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    std::vector<uint8_t> accepted;
    const int blocks = draw(0, 8);
    for (int b = 0; b < blocks; ++b) {
      std::vector<uint8_t> block(static_cast<size_t>(draw(0, 3) == 0 ? 1 : draw(1, 255)));
      for (uint8_t& byte : block)
        byte = static_cast<uint8_t>(draw(0, 255));
      bool taken = false;
      if (block.size() == 1 && draw(0, 1) == 0) {
        taken = lx_->sendbyte(block[0]);
      } else {
        taken = lx_->sendcmd(block.data(), static_cast<int>(block.size()));
      }
      ASSERT_TRUE(taken) << "block " << b;
      accepted.insert(accepted.end(), block.begin(), block.end());
      if (draw(0, 2) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(draw(0, 2000)));
    }
    if (draw(0, 3) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(draw(0, 3000)));
    lx_->Setconnect(false);
    ASSERT_FALSE(lx_->connect());
    const std::vector<uint8_t> arrived = far.Take(accepted.size());
    owner_.Settle(0);
    if (AnyWriteFailed(owner_.notes)) {
      ASSERT_LE(arrived.size(), accepted.size());
      EXPECT_EQ(arrived,
                std::vector<uint8_t>(accepted.begin(),
                                     accepted.begin() + static_cast<long>(arrived.size())));
    } else {
      ASSERT_EQ(arrived, accepted)
          << arrived.size() << " of " << accepted.size() << " bytes arrived";
    }
    ClearBoxes();
  }
}

// An owner window that drains the ring at every data notification, as the main window does.
class TReadingOwner : public QWidget {
 public:
  TLintrex* lx = nullptr;
  std::vector<uint8_t> got;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != static_cast<QEvent::Type>(WM_COMNOTIFY))
      return QWidget::event(e);
    if (static_cast<TComNotifyEvent*>(e)->code() == NOTIFY_RXDATA) {
      unsigned char buffer[TLintrex::kRingSize];
      int n = 0;
      if (lx->readcmd(buffer, n))
        got.insert(got.end(), buffer, buffer + n);
    }
    return true;
  }
};

// What the device sends reaches readcmd exactly, every value 0x00 to 0xFF included (0xFF is
// doubled by the line discipline's marking and must come out once), however the stream is cut
// into writes and however long it is.
TEST_F(Promises, ReceivedBytesReachReadcmdExactlyForAnyStream) {
  TReadingOwner owner;
  TLintrex lx(&owner);
  owner.lx = &lx;
  lx.setBaudrate(TLintrex::BR57600);
  lx.setBytesize(TLintrex::EIGHT);
  lx.setParity(TLintrex::NONEP);
  lx.Setconnect(true);
  ASSERT_TRUE(lx.connect());
  for (const uint64_t seed : TrialSeeds(60)) {
    SCOPED_TRACE(Replay(seed));
    TRandom random(seed);
    const auto draw = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::vector<uint8_t> stream(static_cast<size_t>(draw(1, draw(0, 1) == 0 ? 64 : 6000)));
    // Runs of the values a line discipline treats apart, among random bytes.
    for (uint8_t& byte : stream) {
      const int kind = draw(0, 5);
      byte = static_cast<uint8_t>(kind == 0 ? 0xFF : kind == 1 ? 0x00 : draw(0, 255));
    }
    std::vector<size_t> chunks;
    for (size_t at = 0; at < stream.size(); at += chunks.back())
      chunks.push_back(std::min(stream.size() - at, static_cast<size_t>(draw(1, 300))));
    owner.got.clear();
    std::thread device([&] {
      size_t at = 0;
      for (const size_t chunk : chunks) {
        pty_.write(std::vector<uint8_t>(stream.begin() + static_cast<long>(at),
                                        stream.begin() + static_cast<long>(at + chunk)));
        at += chunk;
      }
    });
    ProcessEventsUntil([&] { return owner.got.size() >= stream.size(); }, 10000);
    device.join();
    owner_.Settle(5);
    ASSERT_EQ(owner.got, stream) << owner.got.size() << " of " << stream.size() << " bytes";
  }
  lx.Setconnect(false);
  ClearBoxes();
}

// The close returns within its bounds whatever the line is doing: idle, the device sending at
// full rate, the component sending, or the device gone (its side of the line hung up).
TEST_F(Promises, TheCloseIsBoundedInEveryStateOfTheLine) {
  enum TState { Idle, Receiving, Sending, Both, kStates };
  const char* const names[] = {"idle", "receiving", "sending", "receiving and sending"};
  for (const uint64_t seed : TrialSeeds(120)) {
    SCOPED_TRACE(Replay(seed));
    TRandom random(seed);
    const auto draw = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    const TState state = static_cast<TState>(draw(0, kStates - 1));
    SCOPED_TRACE(names[state]);
    TFarEnd far(pty_.master());
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    std::atomic<bool> stop{false};
    std::thread device([&] {
      const std::vector<uint8_t> chunk(64, 0xA5);
      while ((state == Receiving || state == Both) && !stop) {
        if (write(pty_.master(), chunk.data(), chunk.size()) < 0)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    if (state == Sending || state == Both) {
      std::vector<uint8_t> block(255, 0x5A);
      for (int b = draw(1, 20); b > 0; --b)
        ASSERT_TRUE(lx_->sendcmd(block.data(), static_cast<int>(block.size())));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(draw(0, 5000)));
    QElapsedTimer timer;
    timer.start();
    lx_->Setconnect(false);
    const qint64 took = timer.elapsed();
    stop = true;
    device.join();
    // A limit against hangs, well above the write limit plus the drain.
    EXPECT_LT(took, 2500);
    EXPECT_FALSE(lx_->connect());
    ClearBoxes();
    owner_.Settle(0);
  }
}

}  // namespace
