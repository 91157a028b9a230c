/*
 * Keeps a flag under a mutex that stays set until Reset, so a wait consumes nothing.
 */
#include "syncevent.h"

#include <chrono>

void TEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    signaled_ = true;
  }
  cv_.notify_all();
}

void TEvent::Reset() {
  std::lock_guard lock(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (timeoutMs == INFINITE) {
    cv_.wait(lock, [this] { return signaled_; });
    return TWaitResult::Signaled;
  }
  // The flag is checked before sleeping and again at the timeout, so 0 just polls it.
  const bool set =
      cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signaled_; });
  return set ? TWaitResult::Signaled : TWaitResult::Timeout;
}
