/*
 * Waits on the device, the wake-up descriptors and the deadline in one ppoll, beside two checks
 * that return at once.
 */
#include "portwait.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

TReady WaitReady(int fd, short events, int wake, const TDeadline& deadline, short& revents,
                 int alsoWake) {
  for (;;) {
    pollfd fds[3] = {{fd, events, 0}, {wake, POLLIN, 0}, {alsoWake, POLLIN, 0}};
    timespec limit{};
    timespec* limitPtr = nullptr;
    if (deadline) {
      // Taken anew after an interrupting signal, so retries never stretch the deadline; once past,
      // zero still polls once. 1500 ms left gives 1 s and 500000000 ns.
      const auto left = std::max(*deadline - TClock::now(), TClock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      limit.tv_sec = static_cast<time_t>(ns / 1000000000);
      limit.tv_nsec = static_cast<long>(ns % 1000000000);
      limitPtr = &limit;
    }
    const int n = ppoll(fds, 3, limitPtr, nullptr);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return TReady::Error;
    }
    // A wake-up wins over a ready device; poll skips a descriptor of -1, leaving its revents 0.
    if (fds[1].revents != 0 || fds[2].revents != 0)
      return TReady::Woken;
    if (n == 0)
      return TReady::Timeout;
    revents = fds[0].revents;
    return TReady::Device;
  }
}

bool Signalled(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool HungUp(int fd) {
  // Poll reports faults even with no events requested, so queued data alone doesn't count.
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & kFault) != 0;
}
