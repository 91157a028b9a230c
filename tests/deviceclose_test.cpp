// The device's last close(), bounded: a close() that waits for the driver is interrupted as a
// process's exit interrupts it, so the device is free again within the close's own bound; one
// that does not give way is left to its thread and the device counts as closing until it
// returns.
#include "deviceclose.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

long MsSince(TClock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count());
}

// Stands in for a tty's close() that waits out the driver's closing_wait: blocked in an
// interruptible wait (a read of a pipe nobody writes) that a signal ends, as
// tty_port_close_start's wait does.
struct TDriverWait {
  int pipe[2] = {-1, -1};
  std::atomic<int> interrupted{0};
  TDriverWait() { EXPECT_EQ(::pipe(pipe), 0); }
  ~TDriverWait() {
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
  void operator()(int fd) {
    char c = 0;
    if (read(pipe[0], &c, 1) < 0 && errno == EINTR)
      ++interrupted;
    ::close(fd);
  }
};

TEST(DeviceClose, ACloseWaitingForTheDriverIsInterruptedAndTheDeviceIsFreeAtOnce) {
  // Many rounds, so that a signal sent before the close reached its wait is seen to be sent
  // again.
  for (int round = 0; round < 20; ++round) {
    TDriverWait wait;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    const dev_t device = 0x4242 + round;
    const auto start = TClock::now();
    CloseDeviceWith(fds[0], device, [&wait](int fd) { wait(fd); });
    const long took = MsSince(start);
    EXPECT_FALSE(DeviceClosing(device)) << "round " << round << ": the close() still waits";
    EXPECT_EQ(wait.interrupted.load(), 1) << "round " << round;
    // A limit against a hang only: the promise is the device being free on return.
    EXPECT_LT(took, 2000) << "round " << round;
  }
}

TEST(DeviceClose, ACloseThatDoesNotGiveWayIsLeftToItsThreadAndTheDeviceCountsAsClosing) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<bool> returned{false};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  const dev_t device = 0x4343;
  // Signals do not end this wait: the close goes on until the test lets it.
  CloseDeviceWith(fds[0], device, [&](int fd) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    ::close(fd);
    returned = true;
  });
  EXPECT_TRUE(DeviceClosing(device));
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  const auto start = TClock::now();
  while (DeviceClosing(device) && MsSince(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(DeviceClosing(device));
  EXPECT_TRUE(returned.load());
}

}  // namespace
