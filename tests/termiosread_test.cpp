// The termios port's reads on their own, over a pipe standing in for the device: bytes taken
// ahead of the reads with the line's marks out of them (also when a mark is split between two
// takes), the room they have, the count of what is ready, a read served from what was taken
// earlier, and the ends of a pending read: its count, its time-outs, the close's wake-up, and a
// device gone with bytes already read; and a random stream with marks read as the receive
// thread reads it.
#include "termiosread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "comerror.h"
#include "seed.h"

namespace {

using namespace std::chrono_literals;
using TBytes = std::vector<uint8_t>;

class TermiosRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake_, 0);
  }
  void TearDown() override {
    ::close(pipe_[0]);
    if (pipe_[1] >= 0)
      ::close(pipe_[1]);
    ::close(wake_);
  }
  void Send(const TBytes& bytes) {
    ASSERT_EQ(::write(pipe_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int Device() const { return pipe_[0]; }
  // A read of `count` bytes, ended by Finish where it is pending.
  TBytes ReadOf(uint32_t count, const TCommTimeouts& timeouts) {
    TBytes buffer(count);
    uint32_t got = 0;
    const TIoStart start = read_.Start(Device(), buffer.data(), count, timeouts, got);
    if (start == TIoStart::Pending) {
      EXPECT_TRUE(read_.TakePending());
      EXPECT_TRUE(read_.Finish(Device(), wake_, closed_, got));
    }
    EXPECT_NE(start, TIoStart::Failed);
    buffer.resize(got);
    return buffer;
  }

  int pipe_[2] = {-1, -1};
  int wake_ = -1;
  std::atomic<bool> closed_{false};
  TTermiosRead read_;
};

constexpr TCommTimeouts kAtOnce{0xFFFFFFFFu, 0, 0, 0, 0};
constexpr TCommTimeouts kTotal50{0, 0, 50, 0, 0};

struct TMarkCase {
  const char* name;
  std::vector<TBytes> takes;  // what the driver has at each take
  TBytes data;
  uint32_t events;
  uint32_t errors;
};

TEST_F(TermiosRead, MarksAreTakenOutEvenWhenSplitBetweenTakes) {
  const TMarkCase cases[] = {
      {"plain", {{1, 2, 3}}, {1, 2, 3}, 0, 0},
      {"break", {{1, 0xFF, 0x00, 0x00, 2}}, {1, 2}, EV_BREAK, CE_BREAK},
      {"break split", {{1, 0xFF}, {0x00}, {0x00, 2}}, {1, 2}, EV_BREAK, CE_BREAK},
      {"bad character", {{0xFF, 0x00, 0x41}}, {0x41}, EV_ERR, CE_RXPARITY},
      {"0xFF data split", {{7, 0xFF}, {0xFF, 8}}, {7, 0xFF, 8}, 0, 0},
  };
  for (const TMarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTermiosRead read;
    for (const TBytes& take : c.takes) {
      Send(take);
      EXPECT_EQ(read.Fill(Device()), TTermiosRead::TStep::Progress);
    }
    EXPECT_EQ(read.Buffered(), c.data.size());
    EXPECT_EQ(read.Events(), c.events);
    EXPECT_EQ(read.TakeErrors(), c.errors);
    EXPECT_EQ(read.TakeErrors(), 0u) << "the errors are taken once";
    TBytes buffer(64);
    uint32_t got = 0;
    EXPECT_EQ(read.Start(Device(), buffer.data(), 64, kAtOnce, got), TIoStart::Completed);
    buffer.resize(got);
    EXPECT_EQ(buffer, c.data);
  }
}

// What a wait took from the driver is served by the next read, ahead of what came after it;
// Queued counts both, and the room is the buffer's.
TEST_F(TermiosRead, BytesTakenAheadAreReadFirstAndCounted) {
  Send({1, 2, 3});
  ASSERT_EQ(read_.Fill(Device()), TTermiosRead::TStep::Progress);
  Send({4, 5});
  EXPECT_EQ(read_.Queued(Device()), 5u);
  EXPECT_EQ(ReadOf(2, kAtOnce), TBytes({1, 2}));
  EXPECT_EQ(ReadOf(8, kAtOnce), TBytes({3, 4, 5}));
  EXPECT_EQ(read_.Fill(Device()), TTermiosRead::TStep::Nothing);

  const TBytes lots(TTermiosRead::kRoom, 0x5A);
  Send(lots);
  Send({9});
  EXPECT_EQ(read_.Fill(Device()), TTermiosRead::TStep::Progress);
  EXPECT_FALSE(read_.HasRoom());
  EXPECT_EQ(read_.Fill(Device()), TTermiosRead::TStep::Nothing) << "no room: nothing taken";
  EXPECT_EQ(read_.Queued(Device()), TTermiosRead::kRoom + 1);
}

TEST_F(TermiosRead, APendingReadEndsByItsCountOrItsTotal) {
  // By the count: the rest arrives while it waits.
  auto later = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    Send({3, 4});
  });
  Send({1, 2});
  EXPECT_EQ(ReadOf(4, {0, 0, 5000, 0, 0}), TBytes({1, 2, 3, 4}));
  later.get();
  // By the total: what arrived by then.
  Send({5});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadOf(4, kTotal50), TBytes({5}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
}

TEST_F(TermiosRead, TheClosesWakeUpFailsAPendingReadAtOnce) {
  TBytes buffer(4);
  uint32_t got = 0;
  ASSERT_EQ(read_.Start(Device(), buffer.data(), 4, {0, 0, 0, 0, 0}, got), TIoStart::Pending);
  ASSERT_TRUE(read_.TakePending());
  EXPECT_FALSE(read_.TakePending()) << "one Finish for one pending read";
  // The error is the calling thread's: it is read there.
  auto finish = std::async(std::launch::async, [&] {
    return read_.Finish(Device(), wake_, closed_, got) ? 0 : ComLastError();
  });
  std::this_thread::sleep_for(30ms);
  closed_ = true;
  const uint64_t one = 1;
  ASSERT_EQ(::write(wake_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  ASSERT_EQ(finish.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(finish.get(), ECANCELED);
}

// The device goes away during a read: the bytes read so far are delivered, and the next read
// fails.
TEST_F(TermiosRead, ADeviceGoneDeliversWhatWasReadThenFails) {
  Send({1, 2});
  TBytes buffer(8);
  uint32_t got = 0;
  ASSERT_EQ(read_.Start(Device(), buffer.data(), 8, {0, 0, 0, 0, 0}, got), TIoStart::Pending);
  ::close(pipe_[1]);
  pipe_[1] = -1;
  ASSERT_TRUE(read_.TakePending());
  EXPECT_TRUE(read_.Finish(Device(), wake_, closed_, got));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(read_.Start(Device(), buffer.data(), 8, {0, 0, 0, 0, 0}, got), TIoStart::Failed);
  EXPECT_EQ(ComLastError(), EIO);
}

// What a device sends, as the driver hands it over with its marks: data bytes (0xFF doubled),
// breaks and bad characters, written in pieces that may split a mark, mostly 0.9 to 1.2 ms
// apart (around the read interval time-out), sometimes at once or after a pause.
struct TMarkedStream {
  std::vector<TBytes> writes;
  std::vector<std::chrono::microseconds> gaps;  // before each write
  TBytes data;                                  // what reads must deliver, in order
  uint32_t events = 0;
  uint32_t errors = 0;
};

TMarkedStream RandomMarkedStream(std::mt19937_64& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  TBytes raw;
  TMarkedStream s;
  const int items = pick(100, 400);
  for (int i = 0; i < items; ++i) {
    const int kind = pick(0, 19);
    const auto c = static_cast<uint8_t>(pick(0, 255));
    if (kind == 0) {
      raw.insert(raw.end(), {0xFF, 0x00, 0x00});
      s.events |= EV_BREAK;
      s.errors |= CE_BREAK;
    } else if (kind == 1 && c != 0) {
      raw.insert(raw.end(), {0xFF, 0x00, c});
      s.data.push_back(c);
      s.events |= EV_ERR;
      s.errors |= CE_RXPARITY;
    } else if (c == 0xFF) {
      raw.insert(raw.end(), {0xFF, 0xFF});
      s.data.push_back(c);
    } else {
      raw.push_back(c);
      s.data.push_back(c);
    }
  }
  for (size_t at = 0; at < raw.size();) {
    const size_t n = std::min<size_t>(raw.size() - at, static_cast<size_t>(pick(1, 4)));
    s.writes.emplace_back(raw.begin() + static_cast<long>(at),
                          raw.begin() + static_cast<long>(at + n));
    const int gap = pick(0, 9);
    s.gaps.emplace_back(gap == 0 ? 0 : gap == 1 ? pick(3000, 8000) : pick(900, 1200));
    at += n;
  }
  return s;
}

// Read as the receive thread reads: the count of what is queued, the errors of the marks, then
// a read of what is queued (at least a byte, at most a block) under the port's time-outs. Every
// data byte comes once and in order, and every mark's event and error is reported.
TEST_F(TermiosRead, AMarkedStreamReadAsTheReceiveThreadDoesArrivesWhole) {
  const uint64_t seed = Seed("marked stream");
  std::mt19937_64 rng(seed);
  constexpr TCommTimeouts kPort{1, 10, 10, 0, 0};
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + ", seed " + std::to_string(seed));
    TTermiosRead read;
    const TMarkedStream stream = RandomMarkedStream(rng);
    std::thread writer([&] {
      for (size_t i = 0; i < stream.writes.size(); ++i) {
        std::this_thread::sleep_for(stream.gaps[i]);
        Send(stream.writes[i]);
      }
    });
    TBytes got;
    uint32_t events = 0;
    uint32_t errors = 0;
    // Only against a hang: the writer never stops early.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (got.size() < stream.data.size() && std::chrono::steady_clock::now() < giveUp) {
      const uint32_t queued = read.Queued(Device());
      errors |= read.TakeErrors();
      TBytes buffer(128);
      uint32_t n = 0;
      const uint32_t count = std::clamp<uint32_t>(queued, 1, 128);
      const TIoStart start = read.Start(Device(), buffer.data(), count, kPort, n);
      ASSERT_NE(start, TIoStart::Failed);
      if (start == TIoStart::Pending) {
        ASSERT_TRUE(read.TakePending());
        ASSERT_TRUE(read.Finish(Device(), wake_, closed_, n));
      }
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      events |= read.Events();
      read.ClearEvents();
    }
    writer.join();
    // Marks written after the last data byte are taken in by this count.
    EXPECT_EQ(read.Queued(Device()), 0u) << "nothing left over";
    errors |= read.TakeErrors();
    events |= read.Events();
    EXPECT_EQ(got, stream.data);
    EXPECT_EQ(events, stream.events);
    EXPECT_EQ(errors, stream.errors);
  }
}

}  // namespace
