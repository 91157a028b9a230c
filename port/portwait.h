// The one wait of the termios port: a poll on the device together with the port's wake-up
// eventfds, so that a close in another thread ends it at once (close() alone does not wake a
// poll on Linux), with an optional deadline.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>

using TClock = std::chrono::steady_clock;
using TDeadline = std::optional<TClock::time_point>;

// The read time-outs' "no limit" (MAXDWORD).
inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// The events of a device that hung up or failed.
inline constexpr short kFault = POLLERR | POLLHUP | POLLNVAL;

inline TClock::time_point After(TClock::time_point from, uint64_t ms) {
  return from + std::chrono::milliseconds(ms);
}

enum class TReady { Device, Timeout, Woken, Error };

// Waits for `events` on `fd` (none if fd is -1) or for a wake-up eventfd (`wake`, or `alsoWake`
// unless it is -1), until `deadline`. `revents` receives the device's events when the device is
// ready.
TReady WaitReady(int fd, short events, int wake, const TDeadline& deadline, short& revents,
                 int alsoWake = -1);

// True when the device has bytes to read, has hung up or has failed, without waiting.
bool Signalled(int fd);

// True when the device has hung up or failed: a pseudo-terminal whose peer closed, a USB adapter
// that was pulled out.
bool HungUp(int fd);
