// A private manual-reset event: set, reset and waited for by the threads of one object only.
// It has no name, so no other process or object can reach it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

enum class TWaitResult { Signaled, Timeout };

class TEvent {
 public:
  static constexpr uint32_t INFINITE = 0xFFFFFFFFu;

  TEvent() = default;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  // Waits until the event is set or `timeoutMs` has passed (INFINITE waits without limit).
  TWaitResult Wait(uint32_t timeoutMs = INFINITE);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
};
