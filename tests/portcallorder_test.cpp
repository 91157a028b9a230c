// The calls the termios port makes on its device, in order. This program is linked with the C
// library's device calls wrapped (-Wl,--wrap), so every call the port layer makes on the
// device passes through the recorder below first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "comport.h"
#include "ptypair.h"
#include "termiosport.h"

namespace {

std::mutex recordMutex;
std::string watchedPath;  // the device whose calls are recorded
int watchedFd = -1;
std::vector<std::string> calls;

void Record(int fd, const std::string& call) {
  std::lock_guard guard(recordMutex);
  if (fd >= 0 && fd == watchedFd)
    calls.push_back(call);
}

std::string IoctlName(unsigned long request, const void* arg) {
  switch (request) {
    case TIOCMBIC:
    case TIOCMBIS: {
      const int lines = *static_cast<const int*>(arg);
      std::string name = request == TIOCMBIC ? "TIOCMBIC" : "TIOCMBIS";
      if ((lines & TIOCM_DTR) != 0)
        name += " DTR";
      if ((lines & TIOCM_RTS) != 0)
        name += " RTS";
      return name;
    }
    case TIOCEXCL:
      return "TIOCEXCL";
    case TIOCNXCL:
      return "TIOCNXCL";
    case TIOCOUTQ:
      return "TIOCOUTQ";
    default:
      return "ioctl";
  }
}

}  // namespace

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_tcgetattr(int fd, termios* tio);
int __real_tcsetattr(int fd, int when, const termios* tio);
int __real_tcflush(int fd, int queue);
int __real_flock(int fd, int operation);

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const int fd = __real_open(path, flags, mode);
  {
    std::lock_guard guard(recordMutex);
    if (fd >= 0 && !watchedPath.empty() && watchedPath == path) {
      watchedFd = fd;
      calls.push_back("open");
    }
  }
  return fd;
}

int __wrap_close(int fd) {
  {
    std::lock_guard guard(recordMutex);
    if (fd >= 0 && fd == watchedFd) {
      calls.push_back("close");
      watchedFd = -1;
    }
  }
  return __real_close(fd);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (fd == watchedFd)
    Record(fd, IoctlName(request, arg));
  return __real_ioctl(fd, request, arg);
}

int __wrap_tcgetattr(int fd, termios* tio) {
  Record(fd, "tcgetattr");
  return __real_tcgetattr(fd, tio);
}

int __wrap_tcsetattr(int fd, int when, const termios* tio) {
  Record(fd, "tcsetattr");
  return __real_tcsetattr(fd, when, tio);
}

int __wrap_tcflush(int fd, int queue) {
  Record(fd, "tcflush");
  return __real_tcflush(fd, queue);
}

int __wrap_flock(int fd, int operation) {
  Record(fd, "flock");
  return __real_flock(fd, operation);
}
}

namespace {

std::vector<std::string> TakeCalls() {
  std::lock_guard guard(recordMutex);
  std::vector<std::string> taken;
  taken.swap(calls);
  return taken;
}

// The driver raises DTR and RTS inside open(): the port clears both with one call before it
// does anything else with the device, so a board that resets on DTR sees the shortest pulse.
// At the close the settings from before the open are put back before the device is let go.
TEST(PortCallOrder, ModemLinesFirstAtOpenAndSettingsBackAtClose) {
  TPtyPair pty;
  {
    std::lock_guard guard(recordMutex);
    watchedPath = pty.slavePath();
    calls.clear();
  }
  HCOM port = OpenTermiosPort(pty.slavePath());
  ASSERT_TRUE(port);
  const std::vector<std::string> opened = TakeCalls();
  ASSERT_GE(opened.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(opened.begin(), opened.begin() + 5),
      std::vector<std::string>({"open", "TIOCMBIC DTR RTS", "tcgetattr", "flock", "TIOCEXCL"}))
      << ::testing::PrintToString(opened);

  port->Close();
  std::vector<std::string> closed = TakeCalls();
  // What the drain polls comes first; what follows it is the order that matters.
  closed.erase(std::remove(closed.begin(), closed.end(), "TIOCOUTQ"), closed.end());
  closed.erase(std::remove(closed.begin(), closed.end(), "ioctl"), closed.end());
  closed.erase(std::remove(closed.begin(), closed.end(), "tcgetattr"), closed.end());
  // A pseudo-terminal has no output count: nothing is stalled, so nothing is flushed.
  EXPECT_EQ(closed, std::vector<std::string>({"tcsetattr", "TIOCNXCL", "close"}))
      << ::testing::PrintToString(closed);
  std::lock_guard guard(recordMutex);
  watchedPath.clear();
}

}  // namespace
