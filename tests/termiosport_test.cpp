// The termios port over a pseudo-terminal: exclusive open, line settings, the receive cycle's
// wait and reads with their time-outs, writes with cancellation, hang-up, and a close that
// wakes every blocked call at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "comerror.h"
#include "lineconfig.h"
#include "ptypair.h"
#include "termiosconfig.h"
#include "termiosport.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// The line these tests open with unless a case sets its own.
const TLineValues k9600_8N1{9600, 8, NOPARITY, ONESTOPBIT};

// What the component's open does to the port, by its own steps; its queue sizes are left out,
// since a termios port has none to set.
void ConfigureLikeComponent(IComPort& port, const TLineValues& line = k9600_8N1) {
  SetLine(port, line);
  SetReceiveEvents(port);
}
constexpr TCommTimeouts kNoReadLimit{0, 0, 0, 0, 0};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) % 256);
  return bytes;
}

// What a pseudo-terminal whose peer reads nothing takes from writes that wait for room, as a
// pending write does: filled until a round after a pause takes nothing, since the kernel moves
// bytes on to the peer's side a moment after a write and makes room again.
size_t RoomOfAPeerThatDoesNotRead() {
  TPtyPair pair;
  const int fd = open(pair.slavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const std::vector<uint8_t> block = Pattern(40000);
  size_t room = 0;
  // Three empty rounds in a row, so that a busy machine's late move is not taken for a full line.
  for (int round = 0, empty = 0; round < 200 && empty < 3; ++round) {
    ssize_t n = 0;
    size_t took = 0;
    while ((n = write(fd, block.data(), block.size() - room)) > 0)
      took += static_cast<size_t>(n);
    room += took;
    empty = round > 0 && took == 0 ? empty + 1 : 0;
    std::this_thread::sleep_for(20ms);
  }
  close(fd);
  return room;
}

long ElapsedMs(TClock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since).count());
}

// Writes `block` as the transmit thread does: a write, then the wait for its rest.
bool WriteAll(IComPort& port, const std::vector<uint8_t>& block) {
  uint32_t written = 0;
  const TIoStart start = port.Write(block.data(), static_cast<uint32_t>(block.size()), written);
  if (start == TIoStart::Pending) {
    if (port.WaitWrite(5000) != TWriteWait::Completed)
      return false;
    port.WriteResult(written);
  }
  return start != TIoStart::Failed && written == block.size();
}

// Starts a write of `block` that a peer reading nothing leaves pending.
bool StartsPending(IComPort& port, const std::vector<uint8_t>& block) {
  uint32_t written = 0;
  return port.Write(block.data(), static_cast<uint32_t>(block.size()), written) ==
         TIoStart::Pending;
}

// Reads `count` bytes as the receive thread does: a read, then the wait for its rest.
std::vector<uint8_t> ReadBlock(IComPort& port, uint32_t count) {
  std::vector<uint8_t> buffer(count);
  uint32_t got = 0;
  const TIoStart start = port.Read(buffer.data(), count, got);
  if (start == TIoStart::Pending && !port.ReadResult(got))
    got = 0;
  if (start == TIoStart::Failed)
    got = 0;
  buffer.resize(got);
  return buffer;
}

uint32_t QueuedWithin(IComPort& port, uint32_t expected, std::chrono::milliseconds limit) {
  const auto deadline = TClock::now() + limit;
  uint32_t errors = 0;
  uint32_t queued = 0;
  while (port.ClearError(errors, queued) && queued < expected && TClock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  return queued;
}

// A pseudo-terminal with the port open on its slave. `observer` is a second descriptor of the
// slave, opened before the port set TIOCEXCL, to look at the line settings from outside.
class TermiosPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    observer_ = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(observer_, 0);
    port_ = OpenTermiosPort(pty_.slavePath());
    ASSERT_TRUE(port_);
    ConfigureLikeComponent(*port_);
  }

  void TearDown() override {
    if (port_)
      port_->Close();
    if (observer_ >= 0)
      close(observer_);
  }

  termios Observed() const {
    termios tio{};
    EXPECT_EQ(tcgetattr(observer_, &tio), 0);
    return tio;
  }

  TPtyPair pty_;
  int observer_ = -1;
  HCOM port_;
};

struct TNotATerminal {
  const char* name;
  const char* path;
};

void PrintTo(const TNotATerminal& c, std::ostream* os) {
  *os << c.path;
}

class TermiosPortOpenRefuses : public ::testing::TestWithParam<TNotATerminal> {};

TEST_P(TermiosPortOpenRefuses, WhatIsNotATerminal) {
  EXPECT_FALSE(OpenTermiosPort(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(Paths, TermiosPortOpenRefuses,
                         ::testing::Values(TNotATerminal{"Missing", "/nonexistent/ttyUSB0"},
                                           TNotATerminal{"DevNull", "/dev/null"},
                                           TNotATerminal{"Folder", "/tmp"}),
                         [](const ::testing::TestParamInfo<TNotATerminal>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(TermiosPortTest, SecondOpenInThisProcessFailsUntilClosed) {
  EXPECT_FALSE(OpenTermiosPort(pty_.slavePath()));
  port_->Close();
  HCOM again = OpenTermiosPort(pty_.slavePath());
  ASSERT_TRUE(again);
  EXPECT_FALSE(OpenTermiosPort(pty_.slavePath()));
  again.reset();  // the destructor closes too
  EXPECT_TRUE(OpenTermiosPort(pty_.slavePath()));
}

// Opens `path` the way another copy of the program would, in a child process: 0 when it got
// the device, 1 when it was refused.
int OpenInOtherProcess(const std::string& path) {
  const char* device = path.c_str();
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another process that opens `device` and holds its flock lock until Release (or the end of
// the test): the way another serial program holds a port.
class TLockHolder {
 public:
  explicit TLockHolder(const std::string& device) {
    if (pipe(ready_) != 0 || pipe(release_) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(release_[1]);  // so that the parent's close is the end of the pipe
      const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'L' : 'F';
      [[maybe_unused]] ssize_t n = write(ready_[1], &locked, 1);
      char c;
      n = read(release_[0], &c, 1);
      _exit(0);
    }
    char locked = 0;
    locked_ = read(ready_[0], &locked, 1) == 1 && locked == 'L';
  }
  ~TLockHolder() {
    Release();
    for (int fd : {ready_[0], ready_[1], release_[0]})
      if (fd >= 0)
        close(fd);
  }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  bool Locked() const { return locked_; }
  // Ends the holder and waits for it, so the lock is free on return.
  void Release() {
    if (release_[1] >= 0) {
      close(release_[1]);
      release_[1] = -1;
    }
    if (pid_ > 0) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(TermiosPortTest, ExclusiveAgainstOtherProcesses) {
  EXPECT_EQ(OpenInOtherProcess(pty_.slavePath()), 1);
  port_->Close();
  EXPECT_EQ(OpenInOtherProcess(pty_.slavePath()), 0);

  // The other way round: while another process holds the device, the open here fails.
  TLockHolder holder(pty_.slavePath());
  ASSERT_TRUE(holder.Locked());
  EXPECT_FALSE(OpenTermiosPort(pty_.slavePath()));
  holder.Release();
  EXPECT_TRUE(OpenTermiosPort(pty_.slavePath()));
}

// A device whose lock another process holds is refused as busy without being opened at all:
// an open raises DTR and RTS on the holder's line, and root would pass its TIOCEXCL.
TEST(TermiosPortOpen, ADeviceHeldByAnotherProcessIsNeverOpened) {
  TPtyPair pty;
  const char* device = pty.slavePath().c_str();
  TLockHolder holder(pty.slavePath());
  ASSERT_TRUE(holder.Locked());

  // Every open of the device node from here on shows as an inotify event.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, device, IN_OPEN), 0);
  EXPECT_FALSE(OpenTermiosPort(pty.slavePath()));
  EXPECT_EQ(ComLastError(), EBUSY);
  alignas(inotify_event) char events[4096];
  EXPECT_LE(read(watch, events, sizeof events), 0) << "the held device was opened";

  holder.Release();
  EXPECT_TRUE(OpenTermiosPort(pty.slavePath()));
  EXPECT_GT(read(watch, events, sizeof events), 0) << "a free device is opened";
  close(watch);
}

TEST_F(TermiosPortTest, EveryCallFailsAfterClose) {
  port_->Close();
  port_->Close();  // a second close does nothing
  TDcb dcb;
  uint32_t mask = 0;
  uint32_t errors = 0;
  uint32_t queued = 0;
  uint32_t count = 0;
  uint8_t byte = 0x55;
  EXPECT_FALSE(port_->GetState(dcb));
  EXPECT_FALSE(port_->SetState(dcb));
  EXPECT_EQ(port_->WaitEvent(mask), TIoStart::Failed);
  EXPECT_FALSE(port_->WaitEventResult(mask));
  EXPECT_FALSE(port_->ClearError(errors, queued));
  EXPECT_EQ(port_->Read(&byte, 1, count), TIoStart::Failed);
  EXPECT_FALSE(port_->ReadResult(count));
  EXPECT_EQ(port_->Write(&byte, 1, count), TIoStart::Failed);
  EXPECT_EQ(port_->WaitWrite(1000), TWriteWait::Failed);
  const auto start = TClock::now();
  port_->Pause(5000);
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_TRUE(pty_.drain(20).empty());
}

struct TBlockedCall {
  const char* name;
  // Runs on another thread until the close ends it; true when it ended as a failure.
  std::function<bool(IComPort&)> run;
};

const std::vector<TBlockedCall>& BlockedCalls() {
  static const std::vector<TBlockedCall> calls = {
      {"WaitEventResult",
       [](IComPort& port) {
         uint32_t mask = 0;
         if (port.WaitEvent(mask) != TIoStart::Pending)
           return false;
         return !port.WaitEventResult(mask);
       }},
      {"ReadResult",
       [](IComPort& port) {
         uint8_t buffer[16];
         uint32_t got = 0;
         if (port.Read(buffer, sizeof buffer, got) != TIoStart::Pending)
           return false;
         return !port.ReadResult(got);
       }},
      {"WaitWrite",
       [](IComPort& port) {
         // More than the pseudo-terminal buffers while the peer does not read.
         const std::vector<uint8_t> block = Pattern(1 << 16);
         uint32_t written = 0;
         if (port.Write(block.data(), static_cast<uint32_t>(block.size()), written) !=
             TIoStart::Pending) {
           return false;
         }
         return port.WaitWrite(60000) == TWriteWait::Failed;
       }},
      {"Pause",
       [](IComPort& port) {
         port.Pause(60000);
         return true;
       }},
  };
  return calls;
}

void PrintTo(const TBlockedCall& c, std::ostream* os) {
  *os << c.name;
}

class TermiosPortCloseWakes : public ::testing::TestWithParam<TBlockedCall> {};

TEST_P(TermiosPortCloseWakes, TheBlockedCallAtOnce) {
  const TBlockedCall& call = GetParam();
  TPtyPair pty;
  HCOM port = OpenTermiosPort(pty.slavePath());
  ASSERT_TRUE(port);
  ConfigureLikeComponent(*port);
  port->SetTimeouts(kNoReadLimit);  // the read ends only by data or the close

  std::atomic<bool> finished{false};
  auto result = std::async(std::launch::async, [&] {
    const bool failed = call.run(*port);
    finished = true;
    return failed;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(finished) << "the call did not block";

  const auto closing = TClock::now();
  port->Close();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_LT(ElapsedMs(closing), 1000);
  EXPECT_TRUE(result.get());
}

INSTANTIATE_TEST_SUITE_P(Calls, TermiosPortCloseWakes, ::testing::ValuesIn(BlockedCalls()),
                         [](const ::testing::TestParamInfo<TBlockedCall>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(TermiosPortTest, PeerBytesEndTheWaitAndReadBackExactly) {
  // Bytes a cooked terminal would translate or act on: CR, LF, XON, XOFF, ^C, DEL, NUL.
  const std::vector<uint8_t> sent = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x00, 0xFF, 0x80, 0x41};

  auto wait = std::async(std::launch::async, [&] {
    uint32_t mask = 0;
    const TIoStart start = port_->WaitEvent(mask);
    const bool ok = start == TIoStart::Pending && port_->WaitEventResult(mask);
    return ok ? mask : 0xFFFFFFFFu;
  });
  std::this_thread::sleep_for(50ms);
  pty_.write(sent);
  ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(wait.get(), EV_RXCHAR);

  uint32_t errors = 0xFF;
  uint32_t queued = 0;
  EXPECT_EQ(QueuedWithin(*port_, 10, 2s), 10u);
  EXPECT_TRUE(port_->ClearError(errors, queued));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(ReadBlock(*port_, 10), sent);
}

TEST_F(TermiosPortTest, WaitStaysPendingWithBytesQueued) {
  pty_.write({1, 2, 3});
  ASSERT_EQ(QueuedWithin(*port_, 3, 2s), 3u);
  // Level-triggered readiness must not complete the wait at once: that would spin.
  uint32_t mask = 0;
  EXPECT_EQ(port_->WaitEvent(mask), TIoStart::Pending);
  const auto start = TClock::now();
  EXPECT_TRUE(port_->WaitEventResult(mask));
  EXPECT_EQ(mask, EV_RXCHAR);
  EXPECT_LT(ElapsedMs(start), 1000);
}

TEST_F(TermiosPortTest, QueuedBytesReadInBlocksThenEmptyDrainingRead) {
  const std::vector<uint8_t> sent = Pattern(300);
  pty_.write(sent);
  ASSERT_EQ(QueuedWithin(*port_, 300, 2s), 300u);

  std::vector<uint8_t> received;
  for (uint32_t size : {128u, 128u, 44u}) {
    std::vector<uint8_t> block(size);
    uint32_t got = 0;
    EXPECT_EQ(port_->Read(block.data(), size, got), TIoStart::Completed);
    EXPECT_EQ(got, size);
    received.insert(received.end(), block.begin(), block.end());
  }
  EXPECT_EQ(received, sent);

  // The one-byte read that ends draining: pending, then empty after its ~20 ms time-out.
  uint8_t byte = 0;
  uint32_t got = 99;
  const auto start = TClock::now();
  ASSERT_EQ(port_->Read(&byte, 1, got), TIoStart::Pending);
  EXPECT_TRUE(port_->ReadResult(got));
  EXPECT_EQ(got, 0u);
  EXPECT_GE(ElapsedMs(start), 15);
  EXPECT_LT(ElapsedMs(start), 1000);
}

struct TReadCase {
  const char* name;
  TCommTimeouts timeouts;
  uint32_t count;
  std::vector<uint8_t> queued;  // before the read starts
  std::vector<uint8_t> later;   // written by the peer 50 ms after the read started
  size_t expected;              // bytes the read ends with
  long minMs;                   // it must not end before its time-out
};

void PrintTo(const TReadCase& c, std::ostream* os) {
  *os << c.name;
}

class PendingRead : public TermiosPortTest, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(PendingRead, EndsByCountOrTimeOut) {
  const TReadCase& c = GetParam();
  port_->SetTimeouts(c.timeouts);
  if (!c.queued.empty()) {
    pty_.write(c.queued);
    ASSERT_EQ(QueuedWithin(*port_, static_cast<uint32_t>(c.queued.size()), 2s), c.queued.size());
  }
  std::vector<uint8_t> buffer(c.count, 0xEE);
  uint32_t got = 99;
  const auto start = TClock::now();
  ASSERT_EQ(port_->Read(buffer.data(), c.count, got), TIoStart::Pending);
  std::thread peer([&] {
    if (c.later.empty())
      return;
    std::this_thread::sleep_for(50ms);
    pty_.write(c.later);
  });
  EXPECT_TRUE(port_->ReadResult(got));
  const long elapsed = ElapsedMs(start);
  peer.join();
  EXPECT_EQ(got, c.expected);
  EXPECT_GE(elapsed, c.minMs);
  EXPECT_LT(elapsed, 2000);

  std::vector<uint8_t> all = c.queued;
  all.insert(all.end(), c.later.begin(), c.later.end());
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + static_cast<long>(c.expected), buffer.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    TimeOuts, PendingRead,
    ::testing::Values(
        TReadCase{"NothingArrivesTotalTimeOut", kComReadTimeouts, 1, {}, {}, 0, 15},
        TReadCase{"ShortReadEndedByTheInterval", kComReadTimeouts, 4, {7, 8}, {}, 2, 0},
        // The rest arrives: the read goes on into the same buffer.
        TReadCase{"RestArrivesLater", {0, 0, 3000}, 4, {7, 8}, {9, 10}, 4, 40},
        TReadCase{"IntervalAfterTheFirstByteLongTotal", {100, 0, 5000}, 4, {7}, {}, 1, 90},
        TReadCase{"LateBytesPastTheTotalLeftQueued", {0, 0, 20}, 3, {}, {5, 6, 7}, 0, 15}),
    [](const ::testing::TestParamInfo<TReadCase>& row) { return std::string(row.param.name); });

TEST_F(TermiosPortTest, WritesArriveAtThePeerExactly) {
  std::vector<uint8_t> block(255);
  std::iota(block.begin(), block.end(), uint8_t{0});
  EXPECT_TRUE(WriteAll(*port_, block));
  EXPECT_EQ(pty_.read(255), block);

  // A block larger than the pseudo-terminal buffers: pending, completed while the peer reads.
  const std::vector<uint8_t> large = Pattern(40000);
  auto peer = std::async(std::launch::async, [&] { return pty_.read(large.size(), 10000); });
  EXPECT_TRUE(WriteAll(*port_, large));
  EXPECT_EQ(peer.get(), large);
  EXPECT_TRUE(pty_.drain(50).empty());
}

// A write whose wait timed out stays queued, as an overlapped write stays in the driver: its
// rest goes out ahead of the next block once the peer reads again, so the peer never finds a
// gap. The wait's count is the part that went out by its end.
TEST_F(TermiosPortTest, StalledWriteTimesOutAndItsRestGoesOutAheadOfTheNext) {
  const std::vector<uint8_t> block = Pattern(40000);
  ASSERT_TRUE(StartsPending(*port_, block));
  uint32_t written = 0;
  const auto start = TClock::now();
  EXPECT_EQ(port_->WaitWrite(100), TWriteWait::Timeout);
  EXPECT_GE(ElapsedMs(start), 90);
  ASSERT_TRUE(port_->WriteResult(written));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());

  // The next block waits behind the rest; the peer reading again gets both, in order.
  const std::vector<uint8_t> next = {0xA5, 0x5A, 0xC3};
  std::vector<uint8_t> expected = block;
  expected.insert(expected.end(), next.begin(), next.end());
  auto peer = std::async(std::launch::async, [&] { return pty_.read(expected.size(), 10000); });
  EXPECT_TRUE(WriteAll(*port_, next));
  const std::vector<uint8_t> got = peer.get();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_TRUE(pty_.drain(100).empty());
}

// Without a next block, the transmit side hands the rest on as the line takes it.
TEST_F(TermiosPortTest, HeldBytesGoOutWithoutANextWrite) {
  const std::vector<uint8_t> block = Pattern(40000);
  ASSERT_TRUE(StartsPending(*port_, block));
  ASSERT_EQ(port_->WaitWrite(50), TWriteWait::Timeout);
  EXPECT_TRUE(port_->SendHeld()) << "the peer reads nothing: bytes are still held";
  auto peer = std::async(std::launch::async, [&] { return pty_.read(block.size(), 10000); });
  const auto start = TClock::now();
  while (port_->SendHeld() && ElapsedMs(start) < 10000)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(peer.get() == block);
}

// EndWriteWaits (the close that follows a stop) ends a pending wait at once; the close then
// gives the rest to a line that takes it, within its drain.
TEST_F(TermiosPortTest, EndedWriteWaitReturnsAtOnceAndTheCloseStillSendsTheRest) {
  const std::vector<uint8_t> block = Pattern(30000);
  ASSERT_TRUE(StartsPending(*port_, block));
  uint32_t written = 0;
  auto waiting = std::async(std::launch::async, [&] { return port_->WaitWrite(10000); });
  std::this_thread::sleep_for(50ms);
  port_->EndWriteWaits();
  ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), TWriteWait::Failed);
  // Every later wait ends at once too.
  const std::vector<uint8_t> more = {1, 2, 3};
  if (port_->Write(more.data(), 3, written) == TIoStart::Pending) {
    const auto start = TClock::now();
    EXPECT_EQ(port_->WaitWrite(5000), TWriteWait::Failed);
    EXPECT_LT(ElapsedMs(start), 1000);
  }
  std::vector<uint8_t> expected = block;
  expected.insert(expected.end(), more.begin(), more.end());
  auto peer = std::async(std::launch::async, [&] { return pty_.read(expected.size(), 5000); });
  port_->Close();
  EXPECT_TRUE(peer.get() == expected);
}

// A line that stays stalled fills the port's queue only so far; then every write is refused,
// the later ones too, so that what the peer gets stays a prefix of the writes.
TEST_F(TermiosPortTest, AFullQueueRefusesEveryLaterWriteSoThePeerGetsAPrefix) {
  std::vector<uint8_t> stream;
  const std::vector<uint8_t> block = Pattern(255);
  bool refused = false;
  for (int i = 0; i < 2000 && !refused; ++i) {
    uint32_t written = 0;
    switch (port_->Write(block.data(), static_cast<uint32_t>(block.size()), written)) {
      case TIoStart::Completed:
        stream.insert(stream.end(), block.begin(), block.end());
        break;
      case TIoStart::Pending:
        EXPECT_EQ(port_->WaitWrite(0), TWriteWait::Timeout);
        stream.insert(stream.end(), block.begin(), block.end());
        break;
      case TIoStart::Failed:
        EXPECT_EQ(ComLastError(), ENOBUFS);
        refused = true;
        break;
    }
  }
  ASSERT_TRUE(refused) << "the port queued " << stream.size() << " bytes without a limit";
  auto peer = std::async(std::launch::async, [&] { return pty_.read(stream.size(), 10000); });
  const auto start = TClock::now();
  while (port_->SendHeld() && ElapsedMs(start) < 10000)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(peer.get() == stream);
  // The line moves again, and still nothing more is taken until the close.
  uint32_t written = 0;
  EXPECT_EQ(port_->Write(block.data(), 1, written), TIoStart::Failed);
  EXPECT_TRUE(pty_.drain(50).empty());
}

TEST_F(TermiosPortTest, HangupFailsTheWaitAndNeverReportsData) {
  auto wait = std::async(std::launch::async, [&] {
    uint32_t mask = 0;
    return port_->WaitEvent(mask) == TIoStart::Pending && port_->WaitEventResult(mask);
  });
  std::this_thread::sleep_for(50ms);
  pty_.hangup();
  ASSERT_EQ(wait.wait_for(1s), std::future_status::ready);
  EXPECT_FALSE(wait.get());

  // Every later cycle fails too, at once, and reads and writes fail.
  uint32_t mask = 0;
  EXPECT_EQ(port_->WaitEvent(mask), TIoStart::Pending);
  EXPECT_FALSE(port_->WaitEventResult(mask));
  uint8_t byte = 0;
  uint32_t count = 0;
  EXPECT_EQ(port_->Read(&byte, 1, count), TIoStart::Failed);
  EXPECT_EQ(port_->Write(&byte, 1, count), TIoStart::Failed);

  const auto closing = TClock::now();
  port_->Close();
  EXPECT_LT(ElapsedMs(closing), 1000);
}

struct TLineCase {
  const char* name;
  uint32_t baud;
  uint8_t byteSize;
  uint8_t parity;
  uint8_t stopBits;
  // termios afterwards
  speed_t speed;
  tcflag_t size;
  tcflag_t parityBits;
  bool twoStopBits;
  // what GetState reports afterwards
  uint32_t baudBack;
  uint8_t byteSizeBack;
  uint8_t parityBack;
  uint8_t stopBitsBack;

  TLineValues Line() const { return {baud, byteSize, parity, stopBits}; }
};

void PrintTo(const TLineCase& c, std::ostream* os) {
  *os << c.name;
}

std::string LineCaseName(const ::testing::TestParamInfo<TLineCase>& row) {
  return row.param.name;
}

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
constexpr tcflag_t kCookedInput =
    ICRNL | INLCR | IGNCR | ISTRIP | INPCK | IGNPAR | IXON | IXOFF | IXANY | BRKINT | IGNBRK;
constexpr tcflag_t kCookedLocal = ICANON | ECHO | ECHONL | ISIG | IEXTEN | EXTPROC;

// Each case starts from 1200 baud, 7 bits, space parity and two stop bits.
const std::vector<TLineCase>& LineCases() {
  static const std::vector<TLineCase> cases = {
      {"Baud2400_8N1", 2400, 8, NOPARITY, ONESTOPBIT, B2400, CS8, 0, false,  //
       2400, 8, NOPARITY, ONESTOPBIT},
      {"Baud4800_8E1", 4800, 8, EVENPARITY, ONESTOPBIT, B4800, CS8, PARENB, false,  //
       4800, 8, EVENPARITY, ONESTOPBIT},
      {"Baud9600_8O2", 9600, 8, ODDPARITY, TWOSTOPBITS, B9600, CS8, PARENB | PARODD, true,  //
       9600, 8, ODDPARITY, TWOSTOPBITS},
      {"Baud19200_8M1_5", 19200, 8, MARKPARITY, ONE5STOPBITS, B19200, CS8, kParityBits, true,  //
       19200, 8, MARKPARITY, TWOSTOPBITS},
      {"Baud38400_FourBitsKeepTheSize", 38400, 4, NOPARITY, ONESTOPBIT, B38400, CS7, 0, false,  //
       38400, 7, NOPARITY, ONESTOPBIT},
      {"Baud57600_8N2", 57600, 8, NOPARITY, TWOSTOPBITS, B57600, CS8, 0, true,  //
       57600, 8, NOPARITY, TWOSTOPBITS},
      {"ValuesOutsideEveryTableChangeNothing", 12345, 3, 9, 7, B1200, CS7, PARENB | CMSPAR, true,
       1200, 7, SPACEPARITY, TWOSTOPBITS},
  };
  return cases;
}

// A cooked, translating terminal with hardware and software flow control and parity checks on,
// as another program (stty crtscts ixon) may leave a device.
termios Dirty(termios tio) {
  cfsetispeed(&tio, B1200);
  cfsetospeed(&tio, B1200);
  tio.c_cflag = (tio.c_cflag & ~(CSIZE | kParityBits | CREAD | CLOCAL)) | CS7 | PARENB | CMSPAR |
                CSTOPB | CRTSCTS;
  tio.c_iflag = (tio.c_iflag | kCookedInput) & ~PARMRK;
  tio.c_oflag |= OPOST | ONLCR;
  tio.c_lflag |= kCookedLocal;
  tio.c_cc[VMIN] = 5;
  tio.c_cc[VTIME] = 3;
  return tio;
}

// Raw, with no flow control of either kind (RTS stays the caller's), breaks marked.
void ExpectRawLine(const termios& tio) {
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & kCookedInput, 0u);
  EXPECT_EQ(tio.c_iflag & PARMRK, PARMRK);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & kCookedLocal, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

class TermiosConfigLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(TermiosConfigLine, ComponentSettingsMapToTermiosAndBack) {
  const TLineCase& c = GetParam();
  termios tio = Dirty(termios{});
  TDcb dcb;
  DcbFromTermios(tio, dcb);
  ASSERT_TRUE(dcb.fOutxCtsFlow) << "the driver reports hardware flow control";
  ApplyLine(dcb, c.Line());
  TermiosFromDcb(dcb, tio);

  EXPECT_EQ(cfgetospeed(&tio), c.speed);
  EXPECT_EQ(cfgetispeed(&tio), c.speed);
  EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
  EXPECT_EQ(tio.c_cflag & kParityBits, c.parityBits);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
  ExpectRawLine(tio);

  TDcb back;
  DcbFromTermios(tio, back);
  EXPECT_EQ(back.BaudRate, c.baudBack);
  EXPECT_EQ(back.ByteSize, c.byteSizeBack);
  EXPECT_EQ(back.Parity, c.parityBack);
  EXPECT_EQ(back.StopBits, c.stopBitsBack);
  EXPECT_FALSE(back.fParity);
  EXPECT_FALSE(back.fOutX);
  EXPECT_FALSE(back.fInX);
}

INSTANTIATE_TEST_SUITE_P(Lines, TermiosConfigLine, ::testing::ValuesIn(LineCases()), LineCaseName);

class TermiosPortLine : public TermiosPortTest, public ::testing::WithParamInterface<TLineCase> {};

TEST_P(TermiosPortLine, SetStateReachesTheDriver) {
  // A pseudo-terminal forces CS8 and clears PARENB whatever it is given; it keeps the rest.
  constexpr tcflag_t kPtyParityBits = PARODD | CMSPAR;
  const TLineCase& c = GetParam();
  const termios dirty = Dirty(Observed());
  ASSERT_EQ(tcsetattr(observer_, TCSANOW, &dirty), 0);
  ASSERT_EQ(Observed().c_cflag & CRTSCTS, CRTSCTS) << "the pseudo-terminal keeps CRTSCTS";

  ConfigureLikeComponent(*port_, c.Line());

  // A rate without a termios constant reaches the driver as a rate of its own: BOTHER of
  // asm/termbits.h, which cannot be included beside termios.h.
  constexpr speed_t BOTHER = 0010000;
  speed_t constant{};
  const bool ownRate = !SpeedFromBaud(c.baud, constant);
  const termios tio = Observed();
  EXPECT_EQ(cfgetospeed(&tio), ownRate ? BOTHER : c.speed);
  EXPECT_EQ(cfgetispeed(&tio), ownRate ? BOTHER : c.speed);
  EXPECT_EQ(tio.c_cflag & kPtyParityBits, c.parityBits & kPtyParityBits);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
  ExpectRawLine(tio);

  TDcb back;
  EXPECT_TRUE(port_->GetState(back));
  EXPECT_EQ(back.BaudRate, ownRate ? c.baud : c.baudBack);
  EXPECT_EQ(back.StopBits, c.stopBitsBack);
  EXPECT_FALSE(back.fParity);
  EXPECT_FALSE(back.fOutX);
  EXPECT_FALSE(back.fInX);
}

INSTANTIATE_TEST_SUITE_P(Lines, TermiosPortLine, ::testing::ValuesIn(LineCases()), LineCaseName);

// Linux keeps termios across opens: the close puts back what the device had before the open,
// so the next program does not find the line raw, marking breaks (PARMRK) and with reads that
// return at once (VMIN 0, VTIME 0).
TEST(TermiosPortClose, PutsBackTheSettingsFromBeforeTheOpen) {
  TPtyPair pty;
  const int observer = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(observer, 0);
  termios earlier{};
  ASSERT_EQ(tcgetattr(observer, &earlier), 0);
  earlier = Dirty(earlier);
  earlier.c_lflag |= EXTPROC;
  ASSERT_EQ(tcsetattr(observer, TCSANOW, &earlier), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(observer, &before), 0);  // as the pseudo-terminal keeps it
  ASSERT_EQ(before.c_iflag & PARMRK, 0u);

  HCOM port = OpenTermiosPort(pty.slavePath());
  ASSERT_TRUE(port);
  ConfigureLikeComponent(*port);
  termios during{};
  ASSERT_EQ(tcgetattr(observer, &during), 0);
  ASSERT_EQ(during.c_iflag & PARMRK, PARMRK) << "the port did configure the line";
  port->Close();

  termios after{};
  ASSERT_EQ(tcgetattr(observer, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  for (size_t i = 0; i < NCCS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after.c_cc[i], before.c_cc[i]);
  }
  close(observer);
}

// Every byte value, 0xFF runs among them, arrives exactly once and the queue count the
// receive cycle reads by is the count of data bytes, not of the driver's escapes.
TEST_F(TermiosPortTest, EveryByteValueArrivesExactlyThroughTheMarks) {
  std::vector<uint8_t> sent(256);
  std::iota(sent.begin(), sent.end(), uint8_t{0});
  for (const size_t run : {1, 2, 3, 7, 64})
    sent.insert(sent.end(), run, uint8_t{0xFF});
  sent.push_back(0x00);
  for (const uint8_t b : {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x41})  // break-like data
    sent.push_back(b);
  pty_.write(sent);
  ASSERT_EQ(QueuedWithin(*port_, static_cast<uint32_t>(sent.size()), 2s), sent.size());

  uint32_t errors = 0;
  uint32_t queued = 0;
  ASSERT_TRUE(port_->ClearError(errors, queued));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(queued, sent.size());
  uint32_t mask = 0;
  ASSERT_EQ(port_->WaitEvent(mask), TIoStart::Pending);
  ASSERT_TRUE(port_->WaitEventResult(mask));
  EXPECT_EQ(mask, EV_RXCHAR) << "data that looks like a mark is no break";

  std::vector<uint8_t> got;
  while (got.size() < sent.size()) {
    const uint32_t count = std::min<uint32_t>(128, static_cast<uint32_t>(sent.size() - got.size()));
    const std::vector<uint8_t> block = ReadBlock(*port_, count);
    ASSERT_EQ(block.size(), count) << "no short read after " << got.size() << " bytes";
    got.insert(got.end(), block.begin(), block.end());
  }
  EXPECT_EQ(got, sent);
}

// An earlier program left EXTPROC on: the kernel then stops doubling a 0xFF data byte under
// PARMRK, and data that looks like a break mark (0xFF 0x00 0x00) would read as a break.
TEST(TermiosPortOpen, ExtprocLeftOnByAnEarlierProgramIsCleared) {
  TPtyPair pty;
  const int observer = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(observer, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(observer, &tio), 0);
  tio.c_lflag |= EXTPROC;
  ASSERT_EQ(tcsetattr(observer, TCSANOW, &tio), 0);
  ASSERT_EQ(tcgetattr(observer, &tio), 0);
  ASSERT_EQ(tio.c_lflag & EXTPROC, EXTPROC);

  HCOM port = OpenTermiosPort(pty.slavePath());
  ASSERT_TRUE(port);
  ConfigureLikeComponent(*port);
  ASSERT_EQ(tcgetattr(observer, &tio), 0);
  EXPECT_EQ(tio.c_lflag & EXTPROC, 0u);

  const std::vector<uint8_t> sent = {0x41, 0xFF, 0x00, 0x00, 0x42, 0xFF};
  pty.write(sent);
  ASSERT_EQ(QueuedWithin(*port, static_cast<uint32_t>(sent.size()), 2s), sent.size());
  uint32_t mask = 0;
  ASSERT_EQ(port->WaitEvent(mask), TIoStart::Pending);
  ASSERT_TRUE(port->WaitEventResult(mask));
  EXPECT_EQ(mask, EV_RXCHAR) << "data is no break";
  EXPECT_EQ(ReadBlock(*port, static_cast<uint32_t>(sent.size())), sent);
  port->Close();
  close(observer);
}

// A device that stopped reading: the output is full and a write is pending. Closing returns at
// once and the rest of the write is never sent.
TEST_F(TermiosPortTest, CloseDiscardsUnsentOutputAndReturnsAtOnce) {
  const std::vector<uint8_t> block = Pattern(40000);
  uint32_t written = 0;
  ASSERT_EQ(port_->Write(block.data(), static_cast<uint32_t>(block.size()), written),
            TIoStart::Pending);
  auto waiting = std::async(std::launch::async, [&] { return port_->WaitWrite(10000); });
  std::this_thread::sleep_for(50ms);

  const auto start = TClock::now();
  port_->Close();
  EXPECT_LT(ElapsedMs(start), 1000);
  ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), TWriteWait::Failed);
  port_.reset();

  // The peer starts reading again. It gets the bytes the driver had taken, in order, and
  // never the rest of the cancelled write. (A pseudo-terminal counts no output queue: what it
  // took is already on the peer's side and is not discarded, since the flush cannot tell it
  // from bytes written a moment before the close. A real device's queue is discarded when the
  // bounded drain cannot empty it.)
  const std::vector<uint8_t> taken = pty_.drain(200);
  EXPECT_TRUE(std::equal(taken.begin(), taken.end(), block.begin()));
  // The kernel's count of that room varies by a few KB with the timing of the writes (measured
  // 11.8 to 15.4 KB): the slack allows for that and stays far below the block.
  constexpr size_t kBookkeeping = 8192;
  EXPECT_LE(taken.size(), RoomOfAPeerThatDoesNotRead() + kBookkeeping)
      << "more than the line could hold before the close: the write went on after it";
}

}  // namespace

namespace {

// Bytes written and reported as sent belong to the peer once the line took them: the next open
// of the same device, which drops what an unconfigured line took in, leaves them alone even when
// the peer has not read them yet. On a pseudo-terminal most of a block the peer does not read
// waits on the peer's side past its line buffer, where an output flush of this side empties it.
TEST_F(TermiosPortTest, BytesThePeerHasNotReadYetSurviveTheNextOpen) {
  const std::vector<uint8_t> block = Pattern(8000);
  ASSERT_TRUE(WriteAll(*port_, block));
  port_->Close();
  port_ = OpenTermiosPort(pty_.slavePath());
  ASSERT_TRUE(port_);
  port_->Close();
  port_.reset();
  const std::vector<uint8_t> got = pty_.read(block.size(), 3000);
  EXPECT_EQ(got.size(), block.size());
  EXPECT_TRUE(got == block) << "the peer's unread bytes were changed by the reopen";
}

}  // namespace
