// Each connection's signals, and the write that never waits: a close gives no line fault of its
// own, even while the device streams; the notifications of an ended connection give no signal
// on the next one; a component without an owner window still gets every signal; write()
// returns at once while the transmit thread's slot is taken, refuses what does not fit, and
// every byte it accepted reaches the line in order; bad arguments are refused. Random trials
// print their seed; KELMORA_SEED replays one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lintrex.h"
#include "fakeconnect.h"
#include "notifyrecorder.h"
#include "ptycomponent.h"
#include "ptypair.h"
#include "qtmain.h"
#include "seed.h"
#include "signallog.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEio = "Input/output error (the device stopped answering or was unplugged)";

// The entries of `log` that came after its last "disconnected".
std::vector<std::string> AfterTheClose(const std::vector<std::string>& log) {
  const auto last = std::find(log.rbegin(), log.rend(), "disconnected");
  return {last.base(), log.end()};
}

bool IsLineFault(const std::string& entry) {
  return entry.rfind("lineFault", 0) == 0;
}

// Plays a device that streams: writes random bytes to the pseudo-terminal's master, with random
// pauses, until it is stopped. The master is non-blocking: a full line drops the rest of a
// chunk, and a closed slave ends nothing.
class TStreamingDevice {
 public:
  TStreamingDevice(int master, uint64_t seed)
      : thread_([this, master, seed] {
          std::mt19937_64 random(seed);
          std::vector<unsigned char> chunk(256);
          while (!stop_.load(std::memory_order_acquire)) {
            for (unsigned char& byte : chunk)
              byte = static_cast<unsigned char>(random());
            const auto len = static_cast<size_t>(1 + random() % chunk.size());
            [[maybe_unused]] const ssize_t n = ::write(master, chunk.data(), len);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
          }
        }) {}
  ~TStreamingDevice() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads the pseudo-terminal's master on a thread of its own, stalling (not reading) for random
// spells, until it holds `expected` bytes or is stopped.
class TStallingReader {
 public:
  TStallingReader(int master, size_t expected, uint64_t seed)
      : thread_([this, master, expected, seed] {
          std::mt19937_64 random(seed);
          unsigned char buffer[4096];
          while (!stop_.load(std::memory_order_acquire)) {
            if (random() % 8 == 0)  // stop reading: the slave's output fills, writes pend
              std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
              continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
              std::lock_guard lock(mutex_);
              got_.insert(got_.end(), buffer, buffer + n);
              if (got_.size() >= expected)
                break;
            }
          }
        }) {}
  ~TStallingReader() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
  }
  std::vector<unsigned char> got() const {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<unsigned char> got_;
  std::thread thread_;
};

class OnPty : public TComponentOnPty {};

// A component with boxes off on the scripted port (a fresh one per open), whose errorOccurred
// signals are kept.
class OnScriptedPort : public ::testing::Test {
 protected:
  OnScriptedPort() {
    ClearBoxes();
    lx_.setMessageBoxes(false);
    QObject::connect(&lx_, &TLintrex::errorOccurred,
                     [this](TLintrex::LintrexError error) { errors_.push_back(error); });
  }

  TFakeOpener opener_;
  TNotifyRecorder owner_;
  TLintrex lx_{&owner_};
  std::vector<TLintrex::LintrexError> errors_;
};

// Many disconnects, each at a random moment while the device streams and sends are under way:
// every one gives "disconnected" and, from its beginning on, no line fault (neither the close's
// own end of the receive thread's wait, code 2 value 8, nor short reads of the last bytes).
TEST_F(OnPty, ADisconnectGivesNoLineFaultEvenWhileTheDeviceStreams) {
  std::mt19937_64 random(Seed("disconnects while streaming"));
  lx_->setMessageBoxes(false);
  TSignalLog<TLintrex> emitted(lx_.get());
  QObject::connect(lx_.get(), &TLintrex::readyRead, [this] { lx_->readall(); });
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    emitted.log.clear();
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    {
      const bool streams = random() % 4 != 0;
      std::unique_ptr<TStreamingDevice> device;
      if (streams)
        device = std::make_unique<TStreamingDevice>(pty_.master(), random());
      for (int sends = static_cast<int>(random() % 4); sends > 0; --sends)
        lx_->sendbyte(static_cast<unsigned char>(random()));
      ProcessEventsUntil([] { return false; }, static_cast<int>(random() % 30));
      lx_->Setconnect(false);
      ASSERT_FALSE(lx_->connect());
    }
    owner_.Settle(30);
    ASSERT_FALSE(emitted.log.empty());
    EXPECT_EQ(emitted.log.front(), "connected");
    const std::vector<std::string> after = AfterTheClose(emitted.log);
    EXPECT_EQ(std::count(emitted.log.begin(), emitted.log.end(), "disconnected"), 1);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), IsLineFault), 0)
        << "after the disconnect: " << testing::PrintToString(after);
    EXPECT_EQ(std::count(emitted.log.begin(), emitted.log.end(), "lineFault 2 8"), 0);
    pty_.drain(0);
  }
}

// One write of the scripted port: how it goes and the signals it gives on the connection that
// made it.
struct TScriptedWrite {
  TFakePort::WriteStep step;
  std::vector<std::string> gives;
};

// A random outcome of a write of `len` bytes; with `failures`, also the ones that fail in any
// way, else only those whose reason never depends on which failure came last.
TScriptedWrite RandomWrite(std::mt19937_64& random, uint32_t len, bool failures) {
  const std::string count = "bytesWritten " + std::to_string(len);
  switch (random() % (failures ? 6 : 3)) {
    case 0:
      return {{TIoStart::Completed, len}, {count}};
    case 1:
      return {{TIoStart::Pending, len, TWriteWait::Completed}, {count}};
    case 2:
      return {{TIoStart::Failed, 0, TWriteWait::Completed, false, EIO}, {"writeFailed 4 " + kEio}};
    case 3:
      return {{TIoStart::Pending, 0, TWriteWait::Timeout}, {}};
    case 4:
      return {{TIoStart::Pending, 0, TWriteWait::Failed, false, ENXIO}, {}};
    default:
      return {{TIoStart::Pending, 0, TWriteWait::Completed}, {}};
  }
}

// A program with boxes off closes and opens again in one handler, at random moments of the
// old connection's writes (completed, refused, timed out, failed, nothing written): the new
// connection gives the signals of its own writes only, and txerror() speaks of its own.
TEST_F(OnScriptedPort, AnEndedConnectionsNotificationsGiveNoSignalOnTheNextOne) {
  std::mt19937_64 random(Seed("close and open in one handler"));
  TFakeOpener& opener = opener_;
  TNotifyRecorder& owner = owner_;
  TLintrex& lx = lx_;
  TSignalLog<TLintrex> emitted(&lx);
  lx.Setconnect(true);
  ASSERT_TRUE(lx.connect());
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const auto old = opener.opened.back();
    for (int n = static_cast<int>(random() % 5); n > 0; --n) {
      old->ScriptWrite(RandomWrite(random, 1, true).step);
      ASSERT_TRUE(lx.sendbyte(static_cast<unsigned char>(n)));
    }
    // Sometimes some of the old connection's notifications arrive before the handler.
    if (random() % 2 == 0)
      ProcessEventsUntil([] { return false; }, static_cast<int>(random() % 5));
    emitted.log.clear();
    lx.Setconnect(false);
    lx.Setconnect(true);
    ASSERT_TRUE(lx.connect());
    ASSERT_EQ(emitted.log, (std::vector<std::string>{"disconnected", "connected"}));
    EXPECT_EQ(lx.txerror(), QString());

    const auto port = opener.opened.back();
    ASSERT_NE(port, old);
    std::vector<std::string> expected = emitted.log;
    bool failed = false;
    for (int n = static_cast<int>(random() % 5); n > 0; --n) {
      const auto len = static_cast<uint32_t>(1 + random() % TLintrex::kSendBlockSize);
      const TScriptedWrite write = RandomWrite(random, len, false);
      port->ScriptWrite(write.step);
      failed = failed || write.step.start == TIoStart::Failed;
      expected.insert(expected.end(), write.gives.begin(), write.gives.end());
      const std::vector<unsigned char> block(len, static_cast<unsigned char>(n));
      ASSERT_TRUE(lx.sendcmd(block.data(), static_cast<int>(len)));
    }
    ProcessEventsUntil([&] { return emitted.log.size() >= expected.size(); }, 5000);
    owner.Settle(20);
    EXPECT_EQ(emitted.log, expected);
    EXPECT_EQ(lx.txerror().toStdString(), failed ? kEio : "");
  }
  lx.Setconnect(false);
}

// write() while the transmit thread's slot is held by a write that does not end: every call
// returns at once (the held write never reaches its time limit meanwhile, and no further block
// is handed over), accepts all of its bytes or, once they would not fit, none; once the held
// write ends, every accepted byte goes out in order, counted by bytesWritten.
TEST_F(OnScriptedPort, WriteNeverWaitsForTheSlotAndSendsEveryAcceptedByteInOrder) {
  std::mt19937_64 random(Seed("writes behind a held block"));
  TFakeOpener& opener = opener_;
  TLintrex& lx = lx_;
  std::vector<TLintrex::LintrexError>& errors = errors_;
  qint64 counted = 0;
  QObject::connect(&lx, &TLintrex::bytesWritten, [&](qint64 bytes) { counted += bytes; });
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    lx.Setconnect(true);
    ASSERT_TRUE(lx.connect());
    const auto port = opener.opened.back();
    // The first block is a whole one: its held write then ends with all of its bytes.
    port->ScriptWrite({TIoStart::Pending, TLintrex::kSendBlockSize, TWriteWait::Completed, true});
    QByteArray accepted;
    errors.clear();
    counted = 0;
    for (;;) {
      const auto least = accepted.isEmpty() ? TLintrex::kSendBlockSize : 1;
      QByteArray chunk(static_cast<qsizetype>(least + random() % 3000), '\0');
      for (char& byte : chunk)
        byte = static_cast<char>(random());
      const qint64 queued = lx.bytesToWrite();
      const qint64 taken = lx.write(chunk);
      if (taken < 0) {
        // Refused whole: the queue is as it was, and says why.
        EXPECT_EQ(lx.bytesToWrite(), queued);
        EXPECT_GT(queued + chunk.size(), TLintrex::kWriteQueueSize);
        EXPECT_EQ(errors, std::vector<TLintrex::LintrexError>{TLintrex::WriteQueueFullError});
        EXPECT_EQ(lx.error(), TLintrex::WriteQueueFullError);
        break;
      }
      ASSERT_EQ(taken, chunk.size());
      accepted += chunk;
      if (random() % 4 == 0)  // the loop may run between calls
        QCoreApplication::processEvents();
    }
    // Only the first block went to the thread, and its write is still held. The thread may
    // not have begun that write yet on a loaded machine: wait for it, then for no other.
    ASSERT_TRUE(ProcessEventsUntil([&port] { return !port->Writes().empty(); }, 5000));
    ASSERT_EQ(port->Writes().size(), 1u);
    EXPECT_EQ(lx.bytesToWrite(), accepted.size() - qsizetype{TLintrex::kSendBlockSize});
    EXPECT_EQ(lx.txerror(), QString());

    // The held write ends; the rest follow, each write taking all of its block.
    port->Release();
    const auto sent = [&port] {
      QByteArray all;
      for (const auto& block : port->Writes())
        all.append(reinterpret_cast<const char*>(block.data()),
                   static_cast<qsizetype>(block.size()));
      return all;
    };
    ASSERT_TRUE(ProcessEventsUntil([&] { return lx.bytesToWrite() == 0; }, 10000));
    ASSERT_TRUE(ProcessEventsUntil([&] { return counted == accepted.size(); }, 5000))
        << counted << " of " << accepted.size();
    EXPECT_EQ(sent(), accepted);
    for (const auto& block : port->Writes())
      EXPECT_LE(block.size(), size_t{TLintrex::kSendBlockSize});
    lx.Setconnect(false);
  }
}

// write() on a pseudo-terminal whose far end stops reading for random spells shorter than the
// write limit: every accepted byte arrives, in order. Prints the longest call it saw.
TEST_F(OnPty, WrittenBytesArriveInOrderAcrossStalls) {
  std::mt19937_64 random(Seed("writes across stalls"));
  lx_->setMessageBoxes(false);
  lx_->Setconnect(true);
  ASSERT_TRUE(lx_->connect());
  QByteArray accepted;
  for (int n = static_cast<int>(20 + random() % 40); n > 0; --n) {
    QByteArray chunk(static_cast<qsizetype>(1 + random() % 2000), '\0');
    for (char& byte : chunk)
      byte = static_cast<char>(random());
    accepted += chunk;
  }
  std::chrono::nanoseconds longest{0};
  {
    TStallingReader reader(pty_.master(), static_cast<size_t>(accepted.size()), random());
    for (qsizetype at = 0; at < accepted.size();) {
      const qsizetype len = std::min<qsizetype>(accepted.size() - at, 1 + random() % 2000);
      const QByteArray chunk = accepted.mid(at, len);
      const auto start = Clock::now();
      const qint64 taken = lx_->write(chunk);
      longest = std::max(longest, Clock::now() - start);
      if (taken < 0) {  // full: let the line take some first
        ProcessEventsUntil([] { return false; }, 5);
        continue;
      }
      ASSERT_EQ(taken, len);
      at += len;
      ProcessEventsUntil([] { return false; }, static_cast<int>(random() % 3));
    }
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return reader.got().size() >= static_cast<size_t>(accepted.size()); }, 20000))
        << reader.got().size() << " of " << accepted.size();
    const std::vector<unsigned char> got = reader.got();
    EXPECT_EQ(
        QByteArray(reinterpret_cast<const char*>(got.data()), static_cast<qsizetype>(got.size())),
        accepted);
  }
  std::printf("longest write() call: %lld us\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
  lx_->Setconnect(false);
}

// A component without an owner window: its signals still come, from the notifications its
// threads post to the component itself, and a close still gives no line fault.
TEST(Ownerless, ASignalForEveryNotification) {
  ClearBoxes();
  TPtyPair pty;
  TComEnv env(1, pty.slavePath());
  TLintrex lx(nullptr);
  lx.setMessageBoxes(false);
  lx.setBaudrate(TLintrex::BR57600);
  lx.setBytesize(TLintrex::EIGHT);
  lx.setParity(TLintrex::NONEP);
  TSignalLog<TLintrex> emitted(&lx);
  QByteArray got;
  QObject::connect(&lx, &TLintrex::readyRead, [&] { got += lx.readall(); });
  lx.Setconnect(true);
  ASSERT_TRUE(lx.connect());
  pty.write({1, 2, 3});
  ASSERT_TRUE(ProcessEventsUntil([&] { return got.size() == 3; }, 5000));
  ASSERT_TRUE(lx.sendbyte(0x41));
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return std::count(emitted.log.begin(), emitted.log.end(), "bytesWritten 1") == 1; },
      5000));
  EXPECT_EQ(pty.read(1), std::vector<uint8_t>{0x41});
  lx.Setconnect(false);
  ProcessEventsUntil([] { return false; }, 30);
  EXPECT_EQ(got, QByteArray("\x01\x02\x03"));
  EXPECT_EQ(emitted.log.front(), "connected");
  EXPECT_EQ(emitted.log.back(), "disconnected");
  EXPECT_EQ(std::count_if(emitted.log.begin(), emitted.log.end(), IsLineFault), 0);
  EXPECT_TRUE(TakeBoxes().empty());
}

// Arguments a program may get wrong, and the errors a program can switch on.
TEST_F(OnScriptedPort, BadArgumentsAreRefusedWithoutTouchingMemoryOrTheLine) {
  TFakeOpener& opener = opener_;
  TNotifyRecorder& owner = owner_;
  TLintrex& lx = lx_;
  std::vector<TLintrex::LintrexError>& errors = errors_;
  EXPECT_EQ(lx.write("x"), -1);
  EXPECT_EQ(errors, std::vector<TLintrex::LintrexError>{TLintrex::NotOpenError});
  lx.Setconnect(true);
  ASSERT_TRUE(lx.connect());
  EXPECT_EQ(lx.error(), TLintrex::NoError);
  const unsigned char one = 1;
  struct Case {
    const unsigned char* data;
    int len;
  };
  for (const Case& c : {Case{nullptr, 1}, Case{nullptr, 0}, Case{nullptr, -1},
                        Case{nullptr, TLintrex::kSendBlockSize}, Case{&one, 0}, Case{&one, -5},
                        Case{&one, TLintrex::kSendBlockSize + 1}}) {
    SCOPED_TRACE(std::to_string(c.len));
    EXPECT_FALSE(lx.sendcmd(c.data, c.len));
  }
  EXPECT_EQ(lx.write(QByteArray()), 0);
  EXPECT_EQ(lx.write(QByteArray(TLintrex::kWriteQueueSize + 1, 'x')), -1);
  owner.Settle(20);
  EXPECT_TRUE(opener.opened.back()->Writes().empty());
  lx.Setconnect(false);
}

// A refused open names its kind of error beside errorString().
TEST(Errors, ARefusedOpenSaysWhichKind) {
  ClearBoxes();
  const std::string missing = "/nonexistent/kelmora-no-such-tty";
  TComEnv env(1, missing);
  TNotifyRecorder owner;
  TLintrex lx(&owner);
  lx.setMessageBoxes(false);
  std::vector<TLintrex::LintrexError> errors;
  QObject::connect(&lx, &TLintrex::errorOccurred,
                   [&](TLintrex::LintrexError error) { errors.push_back(error); });
  lx.Setconnect(true);
  EXPECT_FALSE(lx.connect());
  EXPECT_FALSE(lx.errorString().isEmpty());
  EXPECT_EQ(errors, std::vector<TLintrex::LintrexError>{TLintrex::DeviceNotFoundError});
  EXPECT_EQ(lx.error(), TLintrex::DeviceNotFoundError);
}

}  // namespace
