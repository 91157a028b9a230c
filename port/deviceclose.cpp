#include "deviceclose.h"

#include <pthread.h>
#include <unistd.h>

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

}  // namespace

void CloseDevice(int fd, dev_t device) {
  TClosing& closing = Closing();
  // One close of this call: done once its close() has returned.
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard guard(closing.mutex);
    ++closing.count[device];
  }
  const auto finish = [&closing, device, done] {
    std::lock_guard guard(closing.mutex);
    if (--closing.count[device] == 0)
      closing.count.erase(device);
    *done = true;
    closing.changed.notify_all();
  };
  std::thread closer;
  try {
    closer = std::thread([fd, finish] {
      pthread_setname_np(pthread_self(), "kelmora-close");
      ::close(fd);
      finish();
    });
  } catch (const std::system_error&) {
    // No thread to be had: close here, however long it takes.
    ::close(fd);
    finish();
    return;
  }
  bool finished = false;
  {
    std::unique_lock lock(closing.mutex);
    finished = closing.changed.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs),
                                        [&done] { return *done; });
  }
  if (finished) {
    // The usual case: the thread is gone again when the close returns.
    closer.join();
    return;
  }
  closer.detach();
  if (TraceWanted()) {
    TraceLine("close() of device " + std::to_string(device) + " still under way after " +
              std::to_string(kCloseWaitMs) + " ms: it finishes on its own thread");
  }
}

bool DeviceClosing(dev_t device) {
  TClosing& closing = Closing();
  std::lock_guard guard(closing.mutex);
  return closing.count.count(device) != 0;
}
