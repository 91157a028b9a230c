// The line a failed save of a file writes to standard error.
#pragma once

#include <string>

#include "systemerror.h"

// "config.txt: /home/ada/.config/kelmora/config.txt: No space left on device". The port's
// hints are about devices, so a file's error is given as the system words it.
std::string FileFailureLine(const std::string& fileName, const std::string& path, int error);
