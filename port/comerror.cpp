/*
 * Keeps a last error number for each thread and words errors for the user. The system's text comes
 * first; one addition in brackets may follow, either a cause found for the device path or, failing
 * that, the fixed hint for the number.
 */
#include "comerror.h"

#include <cerrno>

#include "portholders.h"

namespace {
thread_local int lastError = 0;

struct THint {
  int error;
  const char* hint;
};

// Causes a user can mend, with what to do. Every other error is shown as the system words it.
constexpr THint kHints[] = {
    {EACCES, "add your user to the dialout group"},
    {EPERM, "add your user to the dialout group"},
    {EBUSY, "held by another program"},
    {ENOENT, "no such device; is the adapter plugged in?"},
    {ENODEV, "no serial device for this port name"},
    {ENXIO, "the device is gone; is the adapter plugged in?"},
    {ENOTTY, "not a serial device"},
    {EIO, "the device stopped answering or was unplugged"},
    {EINPROGRESS, "the last close of this device is still under way; try again shortly"},
};
}  // namespace

int ComLastError() {
  return lastError;
}

void SetComLastError(int error) {
  lastError = error;
}

std::string ComErrorText(int error) {
  std::string text = SystemErrorText(error);
  if (error == 0)
    return text;
  for (const THint& h : kHints) {
    if (h.error == error)
      return text + " (" + h.hint + ")";
  }
  return text;
}

std::string DeviceErrorText(int error, const std::string& path) {
  const std::string cause = path.empty() ? std::string() : DeviceRefusalCause(path);
  // A found cause replaces the hint, so they never appear together: EBUSY without a cause still
  // ends in "(held by another program)".
  if (cause.empty())
    return error == 0 ? std::string() : ComErrorText(error);
  // Without this, 0 would put "Unknown error" in front of the cause.
  if (error == 0)
    return cause;
  return SystemErrorText(error) + " (" + cause + ")";
}

// With an empty path and ENODEV the line has the form "COM3: no device: <system text> (no serial
// device for this port name)".
std::string OpenFailureLine(const std::string& comName, const std::string& path, int error) {
  return comName + ": " + (path.empty() ? std::string("no device") : path) + ": " +
         DeviceErrorText(error, path);
}

std::string OtherPortOpenLine(const std::string& comName) {
  return comName + ": another port of this program is open";
}
