#include "deviceclose.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "traceport.h"

namespace {

// The devices with a close() under way, and how many of each. Never destroyed: a close() may
// still be returning on its thread while the process exits.
struct TClosing {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<dev_t, int> count;
};

TClosing& Closing() {
  static TClosing* const closing = new TClosing;
  return *closing;
}

void Interrupted(int) {}

// The signal that ends a close()'s wait for the driver, as a process's exit does; -1 when none
// can be had. A real-time signal that nothing else in the process handles, caught by a handler
// that does nothing and without SA_RESTART, so only the wait it lands in ends (with EINTR).
int InterruptSignal() {
  static const int chosen = [] {
    const int wanted = SIGRTMIN + 7;
    struct sigaction old {};
    if (wanted > SIGRTMAX || sigaction(wanted, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) {
      return -1;  // someone else's signal: the close keeps to its own thread instead
    }
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(wanted, &action, nullptr) == 0 ? wanted : -1;
  }();
  // A program that took the signal over since then keeps it to itself.
  struct sigaction now {};
  if (chosen < 0 || sigaction(chosen, nullptr, &now) != 0 || now.sa_handler != Interrupted)
    return -1;
  return chosen;
}

// The close of one call, shared by the caller and the closing thread.
struct TOneClose {
  bool done = false;
};

}  // namespace

void CloseDeviceWith(int fd, dev_t device, const std::function<void(int)>& closer) {
  TClosing& closing = Closing();
  auto one = std::make_shared<TOneClose>();
  {
    std::lock_guard guard(closing.mutex);
    ++closing.count[device];
  }
  const auto finish = [&closing, device, one] {
    std::lock_guard guard(closing.mutex);
    if (--closing.count[device] == 0)
      closing.count.erase(device);
    one->done = true;
    closing.changed.notify_all();
  };
  const int interrupt = InterruptSignal();
  std::thread closer_thread;
  try {
    closer_thread = std::thread([fd, finish, closer, interrupt] {
      pthread_setname_np(pthread_self(), "kelmora-close");
      // The caller's signal mask may block the interrupting signal: this thread takes it.
      if (interrupt > 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, interrupt);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      }
      closer(fd);
      finish();
    });
  } catch (const std::system_error&) {
    // No thread to be had: close here, however long it takes.
    closer(fd);
    finish();
    return;
  }
  const auto waitDone = [&closing, &one](std::chrono::milliseconds limit) {
    std::unique_lock lock(closing.mutex);
    return closing.changed.wait_for(lock, limit, [&one] { return one->done; });
  };
  // The usual close returns at once. One that waits for the driver (a USB line's transfers in
  // flight, up to its closing_wait) is interrupted: the tty layer's wait for the output to
  // drain ends on a signal, and the close goes on to shut the port down and return. The signal
  // is sent again until it lands in the wait, within the caller's bound.
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(kCloseWaitMs);
  bool finished = waitDone(kCloseQuietMs);
  while (!finished && interrupt > 0 && std::chrono::steady_clock::now() - start < limit) {
    pthread_kill(closer_thread.native_handle(), interrupt);
    finished = waitDone(kCloseInterruptEveryMs);
  }
  if (!finished)
    finished = waitDone(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(limit - (std::chrono::steady_clock::now() - start),
                 std::chrono::steady_clock::duration::zero())));
  if (finished) {
    closer_thread.join();
    return;
  }
  closer_thread.detach();
  if (TraceWanted()) {
    TraceLine("close() of device " + std::to_string(device) + " still under way after " +
              std::to_string(kCloseWaitMs) + " ms: it finishes on its own thread");
  }
}

void CloseDevice(int fd, dev_t device) {
  CloseDeviceWith(fd, device, [](int descriptor) { ::close(descriptor); });
}

bool DeviceClosing(dev_t device) {
  TClosing& closing = Closing();
  std::lock_guard guard(closing.mutex);
  return closing.count.count(device) != 0;
}
