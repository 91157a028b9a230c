// The port of a real serial device or pseudo-terminal, through termios.
#pragma once

#include <string>

#include "comport.h"

// Opens `path` exclusively (TIOCEXCL and flock, so a second open from this or another process
// fails); null on any failure.
HCOM OpenTermiosPort(const std::string& path);
