// Whether this user could open a device, found out without opening it: opening a serial device
// raises DTR and RTS, which resets many boards, so the settings dialog must not try.
#pragma once

#include <string>

// 0 when nothing is known to stand in the way; else the errno an open would most likely meet:
// ENOENT (no such device), EACCES (no permission for read and write), EBUSY (another program
// holds the device's lock, as this program's own open takes it). A program that opened the
// device without any lock cannot be seen.
int DeviceAccessError(const std::string& path);

// True when another open file holds the flock lock of the device `path` names, as /proc/locks
// lists it. The open checks it before it opens the device, so a held port is never opened (an
// open raises DTR and RTS on it, and root passes TIOCEXCL).
bool DeviceLockHeld(const std::string& path);
