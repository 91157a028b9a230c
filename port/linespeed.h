// The line's speed in bits per second through termios2 (TCGETS2, TCSETS2 and BOTHER), which
// serves every rate a driver takes, not only the ones with a termios constant. Apart from
// termiosconfig because the kernel's termios2 header cannot be included beside termios.h.
#pragma once

#include <cstdint>

// The output speed the driver reports for `fd`, in bits per second; false (errno kept) when
// it cannot be read.
bool ReadLineSpeed(int fd, uint32_t& baud);

// Sets both speeds of `fd` to `baud` as a rate of its own (BOTHER), leaving every other
// setting as the driver has it; false (errno kept) when the driver refuses the call. What the
// driver made of the rate is for ReadLineSpeed to tell.
bool WriteLineSpeed(int fd, uint32_t baud);
