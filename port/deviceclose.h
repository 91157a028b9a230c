// The last close() of a serial device, bounded in time. A tty's close() waits for output the
// driver still counts (up to its closing_wait, 30 s by default); a USB line whose far end stopped
// reading keeps transfers in flight that no flush takes back. The close runs on a thread of its
// own: the caller waits a short while for it and then goes on, and the device counts as still
// closing until the close() has returned, so a new open of it is refused meanwhile.
#pragma once

#include <sys/types.h>

#include <cstdint>

// How long CloseDevice waits for close() before leaving it to its own thread.
inline constexpr uint32_t kCloseWaitMs = 100;

// Closes `fd`, the open device `device` (its st_rdev), within about kCloseWaitMs. The descriptor
// is always closed in the end; it is never leaked.
void CloseDevice(int fd, dev_t device);

// True while a close() of `device` started by CloseDevice has not returned.
bool DeviceClosing(dev_t device);
