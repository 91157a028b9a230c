// The port of a real serial device or pseudo-terminal, through termios.
#pragma once

#include <string>

#include "comport.h"

// Opens `path` exclusively (TIOCEXCL and flock, so a second open from this or another process
// fails); null on any failure.
HCOM OpenTermiosPort(const std::string& path);

// The port over `fd`, which is already open, non-blocking and as exclusive as the caller
// needs; the port owns it from here on. Lets a socket stand in for a driver whose marks
// (breaks, parity errors) a pseudo-terminal cannot produce. Null if `fd` is negative.
HCOM AdoptTermiosFd(int fd);
