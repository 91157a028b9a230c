/*
 * Predicts from stat, the access rights and the kernel's lock list how an open would fare, without
 * opening the device.
 */
#include "portaccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "portholders.h"

namespace {

bool FlockHeld(const struct stat& st) {
  return !FlockPids(st).empty();
}

}  // namespace

int DeviceAccessError(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return errno;
  // The effective ids, as open() checks them.
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
    return errno;
  // Looked up last, so a missing node or missing permission is reported before a held lock.
  if (FlockHeld(st))
    return EBUSY;
  return 0;
}

bool DeviceLockHeld(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && FlockHeld(st);
}
