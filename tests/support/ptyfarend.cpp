/*
 * Collects what reaches the master on a reader thread, which appends to got_ under mutex_ while
 * callers poll the size and swap the bytes out.
 */
#include "ptyfarend.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

// reader_ is the last member declared, so the mutex, buffer and flags exist before Run uses them.
TFarEnd::TFarEnd(int master) : master_(master), reader_([this] { Run(); }) {}

TFarEnd::~TFarEnd() {
  stop_ = true;
  reader_.join();
}

std::vector<uint8_t> TFarEnd::Take(size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard guard(mutex_);
  std::vector<uint8_t> taken;
  taken.swap(got_);
  return taken;
}

std::vector<uint8_t> TFarEnd::Got() {
  std::lock_guard guard(mutex_);
  return got_;
}

size_t TFarEnd::Size() {
  std::lock_guard guard(mutex_);
  return got_.size();
}

void TFarEnd::Run() {
  uint8_t buffer[4096];
  while (!stop_) {
    if (stalled_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    pollfd p{master_, POLLIN, 0};
    // The 5 ms limit brings a silent line back to the stop_ check, so the destructor's join ends
    // soon.
    if (poll(&p, 1, 5) <= 0)
      continue;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      std::lock_guard guard(mutex_);
      got_.insert(got_.end(), buffer, buffer + n);
    }
  }
}
