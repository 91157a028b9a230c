// The last close() of a serial device, bounded in time. A tty's close() waits for output the
// driver still counts (up to its closing_wait, 30 s by default); a USB line whose far end stopped
// reading keeps transfers in flight that no flush takes back. The close runs on a thread of its
// own, whose wait for the driver is ended with a signal, as a process's exit ends it; the caller
// waits a short while for it and then goes on, and the device counts as still closing until the
// close() has returned, so a new open of it is refused meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>

// How long CloseDevice waits for close() before leaving it to its own thread.
inline constexpr uint32_t kCloseWaitMs = 100;
// How long a close() may take before its wait is interrupted, and how often the signal is sent
// again until the close() returns.
inline constexpr std::chrono::milliseconds kCloseQuietMs{10};
inline constexpr std::chrono::milliseconds kCloseInterruptEveryMs{5};

// Closes `fd`, the open device `device` (its st_rdev), within about kCloseWaitMs. The descriptor
// is always closed in the end; it is never leaked.
void CloseDevice(int fd, dev_t device);

// CloseDevice with `closer` in place of close(): the tests' way to a close that blocks.
void CloseDeviceWith(int fd, dev_t device, const std::function<void(int)>& closer);

// True while a close() of `device` started by CloseDevice has not returned.
bool DeviceClosing(dev_t device);
