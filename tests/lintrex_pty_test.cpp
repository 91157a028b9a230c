// The component on a real pseudo-terminal: the slave is "COM1", the test holds the master as
// the device at the other end of the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <thread>

#include "Lintrex.h"
#include "comnotify.h"
#include "comport.h"
#include "comthread.h"
#include "lintrex_p.h"
#include "notifyrecorder.h"
#include "ptypair.h"
#include "qtmain.h"
#include "termiosport.h"

namespace {
class OnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBoxes();
    lx_ = std::make_unique<TLintrex>(&owner_);
    lx_->setBaudrate(TLintrex::BR9600);
    lx_->setBytesize(TLintrex::EIGHT);
    lx_->setParity(TLintrex::NONEP);
  }
  void TearDown() override {
    lx_.reset();
    ClearBoxes();
  }
  void Connect() {
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
  }
  // Drains the ring as the window does on every data notification, until `count` bytes came.
  std::vector<uint8_t> Receive(size_t count, int timeoutMs = 3000) {
    std::vector<uint8_t> got;
    ProcessEventsUntil(
        [&] {
          unsigned char buffer[TLintrex::kRingSize];
          int n = 0;
          if (lx_->readcmd(buffer, n))
            got.insert(got.end(), buffer, buffer + n);
          return got.size() >= count;
        },
        timeoutMs);
    return got;
  }

  TPtyPair pty_;
  TComEnv env_{1, pty_.slavePath()};
  TNotifyRecorder owner_;
  std::unique_ptr<TLintrex> lx_;
};

TEST_F(OnPty, SentBytesArriveAtThePeerExactly) {
  Connect();
  ASSERT_TRUE(lx_->sendbyte(0x00));
  ASSERT_TRUE(lx_->sendbyte(0xFF));
  std::vector<unsigned char> block(255);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<unsigned char>(i ^ 0x5A);
  ASSERT_TRUE(lx_->sendcmd(block.data(), 255));
  std::vector<uint8_t> expected = {0x00, 0xFF};
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(pty_.read(expected.size()), expected);
}

TEST_F(OnPty, ReceivedBytesReachReadcmdInOrderAcrossTheWrap) {
  Connect();
  std::vector<uint8_t> sent(3000);
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<uint8_t>(i * 31 + i / 256);
  // In pieces small enough for the ring, as a device at 57600 baud would deliver them.
  for (size_t at = 0; at < sent.size(); at += 200) {
    pty_.write(
        std::vector<uint8_t>(sent.begin() + static_cast<long>(at),
                             sent.begin() + static_cast<long>(std::min(at + 200, sent.size()))));
    const std::vector<uint8_t> got = Receive(std::min<size_t>(200, sent.size() - at));
    ASSERT_EQ(got, std::vector<uint8_t>(sent.begin() + static_cast<long>(at),
                                        sent.begin() + static_cast<long>(at + got.size())));
  }
}

// The threads of this process by name (from /proc), with their scheduling class.
std::map<std::string, int> ThreadPolicies() {
  std::map<std::string, int> policies;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    policies[name] = sched_getscheduler(std::stoi(task.path().filename().string()));
  }
  return policies;
}

// The receive thread is in the batch class from its start, so the main thread's wake-up at the
// end of each store does not preempt it, without a change of class per store; the transmit
// thread stays ordinary, so a click's byte takes the core at once.
TEST_F(OnPty, TheWorkersAreNamedAndOnlyTheReceiveThreadIsBatch) {
  Connect();
  pty_.write({0x41});
  ASSERT_EQ(Receive(1), std::vector<uint8_t>{0x41});
  // Each worker names itself as its body starts, which may come a little after the connect.
  std::map<std::string, int> policies;
  const bool settled = ProcessEventsUntil([&] {
    policies = ThreadPolicies();
    return policies.count("kelmora-rx") == 1 && policies.count("kelmora-tx") == 1;
  });
  ASSERT_TRUE(settled);
  EXPECT_EQ(policies.at("kelmora-rx"), SCHED_BATCH);
  EXPECT_EQ(policies.at("kelmora-tx"), SCHED_OTHER);
  // It stays so while it waits for data and after further stores.
  pty_.write({0x42, 0x43});
  ASSERT_EQ(Receive(2), (std::vector<uint8_t>{0x42, 0x43}));
  EXPECT_EQ(ThreadPolicies().at("kelmora-rx"), SCHED_BATCH);
}

TEST_F(OnPty, ClosingWakesTheReceiveThreadAtOnce) {
  Connect();
  ProcessEventsUntil([] { return false; }, 100);  // the receive thread is now in its wait
  QElapsedTimer timer;
  timer.start();
  lx_->Setconnect(false);
  // Generous: the close wakes the wait directly, it never waits for a time-out.
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_FALSE(lx_->connect());
}

// sendbyte said the byte was taken, so a close straight after it must not lose it: the
// transmit thread writes what it took and the close lets the line take it.
TEST_F(OnPty, AByteTakenRightBeforeTheCloseStillReachesThePeer) {
  constexpr size_t kRounds = 50;
  for (size_t i = 0; i < kRounds; ++i) {
    Connect();
    ASSERT_TRUE(lx_->sendbyte(0x41));
    lx_->Setconnect(false);
  }
  const std::vector<uint8_t> got = pty_.read(kRounds, 3000);
  EXPECT_EQ(got, std::vector<uint8_t>(kRounds, 0x41)) << got.size() << " of " << kRounds;
  EXPECT_TRUE(pty_.drain(50).empty());
}

// A peer that reads no more: the byte taken cannot be written. The close ends the transmit
// thread's wait for it at once instead of waiting out its write limit (or the driver's 30 s),
// and discards what the line never took; the byte never reaches the peer.
TEST_F(OnPty, ClosingOnAStalledPeerReturnsWithinItsBounds) {
  Connect();
  // Fill the line from the test's own descriptor of the device until it takes no more, so
  // that the component's write of the next byte stays pending.
  const int flags = fcntl(pty_.slave(), F_GETFL);
  ASSERT_EQ(fcntl(pty_.slave(), F_SETFL, flags | O_NONBLOCK), 0);
  const std::vector<uint8_t> filler(4096, 0x55);
  size_t filled = 0;
  // The kernel moves bytes on to the peer's side a moment later, which makes room again: fill
  // until three rounds in a row after a pause take nothing (one alone could be a busy machine).
  for (size_t round = 0, empty = 0; empty < 3; ++round) {
    ASSERT_LT(round, 200u);
    size_t took = 0;
    for (size_t chunk : {filler.size(), size_t{1}}) {
      ssize_t n = 0;
      while ((n = write(pty_.slave(), filler.data(), chunk)) > 0)
        took += static_cast<size_t>(n);
      ASSERT_EQ(errno, EAGAIN);
    }
    filled += took;
    empty = round > 0 && took == 0 ? empty + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(fcntl(pty_.slave(), F_SETFL, flags), 0);
  ASSERT_GT(filled, 0u);

  owner_.notes.clear();
  ASSERT_TRUE(lx_->sendbyte(0x41));
  QElapsedTimer timer;
  timer.start();
  lx_->Setconnect(false);
  const qint64 took = timer.elapsed();
  // Generous: the drain, which gives up on a stalled line at once.
  EXPECT_LT(took, 2000);
  EXPECT_FALSE(lx_->connect());
  EXPECT_EQ(TakeBoxes().back(), std::make_pair(QString("DisConnected"), QString("COM1")));
  // The close ended the write's wait rather than waiting out its limit (TXSTATUS_TIMED_OUT),
  // and a wait it ended is no failure of the write.
  owner_.Settle(50);
  std::vector<TNotifyRecorder::Note> sending;
  std::copy_if(owner_.notes.begin(), owner_.notes.end(), std::back_inserter(sending),
               [](const TNotifyRecorder::Note& n) { return n.first >= NOTIFY_TXCOUNT; });
  EXPECT_EQ(sending, std::vector<TNotifyRecorder::Note>()) << "close took " << took << " ms";

  // The peer reads again: it gets the filler and nothing of the byte given up.
  const std::vector<uint8_t> got = pty_.drain(200);
  EXPECT_EQ(got.size(), filled);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0x55), static_cast<long>(got.size()));
}

// The running threads are module-wide, so a second component of the process may not connect
// while one is: it fails as any open does, and the first keeps its own port and threads.
TEST_F(OnPty, ASecondComponentCannotConnectWhileOneIs) {
  TPtyPair other;
  TComEnv env2(2, other.slavePath());
  TNotifyRecorder owner2;
  TLintrex second(&owner2);
  second.setPort(TLintrex::COM2);
  second.setBaudrate(TLintrex::BR19200);
  kelmora::ringbuffer(second)[1] = 0x99;
  kelmora::ringwritepos(second) = 1;  // one unread byte, left from an earlier connection

  Connect();
  ClearBoxes();
  testing::internal::CaptureStderr();
  second.Setconnect(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "COM2: another port of this program is open\n");
  EXPECT_FALSE(second.connect());
  EXPECT_EQ(TakeBoxes(), Boxes({{"Can't open port", "COM2"}}));
  EXPECT_EQ(second.baudrate(), TLintrex::BR19200);
  EXPECT_EQ(kelmora::ringwritepos(second), 1);
  EXPECT_EQ(kelmora::ringreadpos(second), 0);
  HCOM free = OpenComPort("COM2");
  EXPECT_TRUE(free) << "the second component's device was never opened";
  free.reset();

  // The first still sends and receives on its own port only.
  ASSERT_TRUE(lx_->sendbyte(0x5A));
  EXPECT_EQ(pty_.read(1), std::vector<uint8_t>({0x5A}));
  EXPECT_TRUE(other.drain(50).empty());
  pty_.write({0x33});
  EXPECT_EQ(Receive(1), std::vector<uint8_t>({0x33}));

  QElapsedTimer timer;
  timer.start();
  lx_->Setconnect(false);
  EXPECT_LT(timer.elapsed(), 1000);

  // Now the second may connect, and works.
  ClearBoxes();
  second.Setconnect(true);
  ASSERT_TRUE(second.connect());
  ASSERT_TRUE(second.sendbyte(0x77));
  EXPECT_EQ(other.read(1), std::vector<uint8_t>({0x77}));
  second.Setconnect(false);
}

TEST_F(OnPty, UnreadBytesSurviveACloseAndReopen) {
  Connect();
  pty_.write({1, 2, 3});
  ASSERT_TRUE(owner_.WaitFor(1));
  lx_->Setconnect(false);
  unsigned char buffer[TLintrex::kRingSize];
  int count = 0;
  EXPECT_FALSE(lx_->readcmd(buffer, count));
  Connect();
  EXPECT_EQ(Receive(3), std::vector<uint8_t>({1, 2, 3}));
  pty_.write({4});
  EXPECT_EQ(Receive(1), std::vector<uint8_t>({4})) << "the reopened port receives";
}

TEST_F(OnPty, TheOpenDeviceCannotBeOpenedTwice) {
  Connect();
  EXPECT_EQ(OpenComPort("COM1"), INVALID_HANDLE_VALUE);
  lx_->Setconnect(false);
  HCOM again = OpenComPort("COM1");
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "closing released the device";
  if (again)
    again->Close();
}

TEST_F(OnPty, ANameWithoutADeviceCannotBeOpened) {
  TComEnv missing(3, "/nonexistent/ttyKELMORA");
  lx_->setPort(TLintrex::COM3);
  lx_->Setconnect(true);
  EXPECT_FALSE(lx_->connect());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "Can't open port");
  EXPECT_EQ(MessageBoxes()[0].caption, "COM3");
}

TEST_F(OnPty, AFailedOpenNamesItsCauseOnStandardError) {
  TComEnv missing(3, "/nonexistent/ttyKELMORA");
  lx_->setPort(TLintrex::COM3);
  testing::internal::CaptureStderr();
  lx_->Setconnect(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "COM3: /nonexistent/ttyKELMORA: No such file or directory (no such device; is the "
            "adapter plugged in?)\n");
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "Can't open port") << "the box keeps its text";
  EXPECT_EQ(MessageBoxes()[0].caption, "COM3");

  // Held by another opener: the cause differs, the box does not.
  lx_->setPort(TLintrex::COM1);
  const int holder = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ClearBoxes();
  TLintrex second(&owner_);
  testing::internal::CaptureStderr();
  second.Setconnect(true);
  close(holder);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "COM1: " + pty_.slavePath() + ": Device or resource busy (held by another program)\n");
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "Can't open port");
  EXPECT_EQ(MessageBoxes()[0].caption, "COM1");
}

// Another program left hardware and software flow control on. After the open both are off, so
// the driver never takes RTS and a write is never held for CTS.
TEST_F(OnPty, FlowControlLeftOnByAnEarlierProgramIsCleared) {
  const int own = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(own, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(own, &tio), 0);
  tio.c_cflag |= CRTSCTS;
  tio.c_iflag |= IXON | IXOFF;
  ASSERT_EQ(tcsetattr(own, TCSANOW, &tio), 0);
  ASSERT_EQ(tcgetattr(own, &tio), 0);
  ASSERT_EQ(tio.c_cflag & CRTSCTS, CRTSCTS);

  Connect();
  ASSERT_EQ(tcgetattr(own, &tio), 0);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  close(own);
}

TEST_F(OnPty, EveryByteValueReachesReadcmdExactly) {
  Connect();
  std::vector<uint8_t> sent(256);
  std::iota(sent.begin(), sent.end(), uint8_t{0});
  sent.insert(sent.end(), 40, uint8_t{0xFF});
  for (const uint8_t b : {0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00})
    sent.push_back(b);
  pty_.write(sent);
  EXPECT_EQ(Receive(sent.size()), sent);
  for (const auto& [code, value] : owner_.notes)
    EXPECT_EQ(code, NOTIFY_RXDATA) << "value " << value << ": nothing but data was received";
}

// A pseudo-terminal cannot send a break, so a socket stands in for a driver that marks one
// (PARMRK) between two data bytes: the receive thread sees mask 0x0040 and no 0 byte arrives.
TEST(OnMarkedLine, ABreakReachesTheReceiveThreadAsItsEventNotAsAByte) {
  ClearBoxes();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  const TPortOpener previous =
      SetPortOpener([&](const std::string&) { return AdoptTermiosFd(pair[0]); });
  TNotifyRecorder owner;
  {
    TLintrex lx(&owner);
    lx.Setconnect(true);
    ASSERT_TRUE(lx.connect());
    const uint8_t line[] = {0x41, 0xFF, 0x00, 0x00, 0x42};
    ASSERT_EQ(write(pair[1], line, sizeof line), static_cast<ssize_t>(sizeof line));

    std::vector<uint8_t> got;
    bool breakSeen = false;
    ProcessEventsUntil(
        [&] {
          unsigned char buffer[TLintrex::kRingSize];
          int n = 0;
          if (lx.readcmd(buffer, n))
            got.insert(got.end(), buffer, buffer + n);
          for (const auto& [code, value] : owner.notes)
            breakSeen = breakSeen || (code == NOTIFY_COMEVENT && (value & EV_BREAK) != 0);
          return got.size() >= 2 && breakSeen;
        },
        3000);
    EXPECT_EQ(got, std::vector<uint8_t>({0x41, 0x42}));
    EXPECT_TRUE(breakSeen);
    bool errorFlagged = false;
    for (const auto& [code, value] : owner.notes)
      errorFlagged = errorFlagged || (code == NOTIFY_COMERROR && (value & CE_BREAK) != 0);
    EXPECT_TRUE(errorFlagged) << "the line-error flags carry the break";
    lx.Setconnect(false);
  }
  SetPortOpener(previous);
  close(pair[1]);
  ClearBoxes();
}

TEST_F(OnPty, APeerThatHangsUpLeavesTheProcessIdleAndThePortClosable) {
  Connect();
  owner_.Settle(50);
  owner_.notes.clear();
  QElapsedTimer wall;
  wall.start();
  pty_.hangup();
  // The main thread sleeps, so the process time is the receive thread's.
  const std::clock_t cpu0 = std::clock();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  owner_.Settle(20);
  // A loaded machine wakes the sleep late: the rate is judged over the time that passed.
  const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
  size_t faults = 0;
  for (const auto& [code, value] : owner_.notes)
    faults += code == NOTIFY_RXFAULT ? 1 : 0;
  EXPECT_GE(faults, 1u) << "the failed waits are reported";
  EXPECT_LE(static_cast<double>(faults), 10 * seconds + 2)
      << "at most about ten a second, " << faults << " in " << seconds << " s";
  EXPECT_LT(cpu, 0.5) << "a spinning receive thread would use the whole second";
  QElapsedTimer timer;
  timer.start();
  lx_->Setconnect(false);
  EXPECT_LT(timer.elapsed(), 1000);
}
}  // namespace
