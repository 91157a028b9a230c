#include "portaccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace {

// True when /proc/locks lists a FLOCK lock on the file `st` describes. Its lines read
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF", the file as major:minor (hex):inode.
bool FlockHeld(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind) || kind != "FLOCK")
      continue;
    if (!(fields >> mode >> access >> pid >> file))
      continue;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 &&
        major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

int DeviceAccessError(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return errno;
  // The effective ids, as open() checks them.
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
    return errno;
  if (FlockHeld(st))
    return EBUSY;
  return 0;
}

bool DeviceLockHeld(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && FlockHeld(st);
}
