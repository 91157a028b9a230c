// The system's error (errno) of the last port call that failed, kept per thread as the port's
// first platform kept it (GetLastError), and the one table that says what an error means to a
// user.
#pragma once

#include <string>

#include "systemerror.h"

// The errno of this thread's last failed port call (open, read, write, wait); 0 after a
// successful open.
int ComLastError();
void SetComLastError(int error);

// What `error` means, with a hint where the user can mend it: "Permission denied (add your
// user to the dialout group)", "Device or resource busy (held by another program)".
std::string ComErrorText(int error);

// ComErrorText() with the cause named where it can be known for the device `path`: "Device or
// resource busy (held by picocom (pid 4242))". With `error` 0, the cause alone, or empty when
// there is none ("ModemManager is probing this device, try again in a few seconds" while it has
// the device open, which does not stop an open).
std::string DeviceErrorText(int error, const std::string& path);

// The line a failed open writes to standard error:
// "COM1: /dev/ttyUSB0: Permission denied (add your user to the dialout group)".
// `path` empty means the name stands for no device.
std::string OpenFailureLine(const std::string& comName, const std::string& path, int error);

// The line a connect writes to standard error when another component of this process is
// connected already: "COM2: another port of this program is open".
std::string OtherPortOpenLine(const std::string& comName);
