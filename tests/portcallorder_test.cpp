// The calls the termios port makes on its device, in order. This program is linked with the C
// library's device calls wrapped (-Wl,--wrap), so every call the port layer makes on the
// device passes through the recorder below first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comerror.h"
#include "comport.h"
#include "deviceclose.h"
#include "ptypair.h"
#include "termiosconfig.h"
#include "termiosport.h"

namespace {

std::mutex recordMutex;
std::string watchedPath;  // the device whose calls are recorded
int watchedFd = -1;
std::vector<std::string> calls;
// While true, a close() of the watched device blocks until it turns false again, as a tty's
// close() waits out its closing_wait on a line that does not drain.
bool holdClose = false;
std::condition_variable closeHeld;
// While true, the driver counts output waiting to go (an echo in a UART's transmit queue).
bool outputWaiting = false;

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
    std::unique_lock lock(recordMutex);
    if (fd >= 0 && fd == watchedFd) {
      calls.push_back("close");
      watchedFd = -1;
      closeHeld.wait(lock, [] { return !holdClose; });
    }
  }
  return __real_close(fd);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (fd == watchedFd) {
    Record(fd, IoctlName(request, arg));
    // A line whose output is held: the driver keeps counting bytes that never leave.
    std::lock_guard guard(recordMutex);
    if ((holdClose || outputWaiting) && request == TIOCOUTQ) {
      *static_cast<int*>(arg) = 100;
      return 0;
    }
  }
  return __real_ioctl(fd, request, arg);
}

int __wrap_tcgetattr(int fd, termios* tio) {
  Record(fd, "tcgetattr");
  return __real_tcgetattr(fd, tio);
}

int __wrap_tcsetattr(int fd, int when, const termios* tio) {
  // Marked "quiet" when it turns off everything that could answer the device or change its
  // bytes: echo, canonical input, signal characters, output processing and flow control.
  const bool quiet = (tio->c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) == 0 &&
                     (tio->c_oflag & OPOST) == 0 && (tio->c_iflag & (IXON | ICRNL)) == 0;
  Record(fd, std::string("tcsetattr") + (quiet ? " quiet" : "") +
                 (cfgetospeed(tio) == B0 ? " B0" : ""));
  return __real_tcsetattr(fd, when, tio);
}

int __wrap_tcflush(int fd, int queue) {
  Record(fd, queue == TCIFLUSH   ? "tcflush input"
             : queue == TCOFLUSH ? "tcflush output"
                                 : "tcflush both");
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

// Watches the calls on `path` for the life of this object.
class TWatch {
 public:
  explicit TWatch(const std::string& path) {
    std::lock_guard guard(recordMutex);
    watchedPath = path;
    calls.clear();
  }
  ~TWatch() {
    std::lock_guard guard(recordMutex);
    watchedPath.clear();
    holdClose = false;
    outputWaiting = false;
    closeHeld.notify_all();
  }
  void SetOutputWaiting(bool waiting) {
    std::lock_guard guard(recordMutex);
    outputWaiting = waiting;
  }
};

// Puts the line as the kernel makes a new one (echo, canonical input, signal characters,
// output and input processing on), at `speed`, as an earlier program may have left it.
void LeaveLineAsTheKernelDoes(const TPtyPair& pty, speed_t speed) {
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.slave(), &tio), 0);
  tio.c_lflag |= ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
  tio.c_oflag |= OPOST;
  tio.c_iflag |= ICRNL | IXON;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &tio), 0);
}

std::vector<std::string> Prefix(const std::vector<std::string>& all, size_t n) {
  return std::vector<std::string>(all.begin(),
                                  all.begin() + static_cast<long>(std::min(n, all.size())));
}

// The first change of termios, right after open(), turns off the echo and every other
// processing, and the queues are flushed with any echo still waiting in them, so a device that
// talks while the port opens gets nothing back (the output only where the driver counts some:
// a pseudo-terminal's output flush would empty its peer's unread bytes); then one call clears
// DTR and RTS, which the
// driver raised inside open() (or at the speed a line left at B0 gets in that first change).
// Both come before anything that may wait for the device. At the close the settings from before
// the open are put back before the device is let go.
TEST(PortCallOrder, TheLineQuietThenTheModemLinesAtOpenAndSettingsBackAtClose) {
  struct TCase {
    const char* name;
    speed_t left;
    bool outputWaiting;
    std::vector<std::string> open;
  };
  const TCase cases[] = {
      {"line left at 9600",
       B9600,
       false,
       {"open", "tcgetattr", "tcsetattr quiet", "tcflush input", "TIOCOUTQ", "TIOCMBIC DTR RTS",
        "flock", "TIOCEXCL"}},
      {"line left at B0",
       B0,
       false,
       {"open", "tcgetattr", "tcsetattr quiet", "tcflush input", "TIOCOUTQ", "TIOCMBIC DTR RTS",
        "flock", "TIOCEXCL"}},
      {"echo waiting in the transmit queue",
       B9600,
       true,
       {"open", "tcgetattr", "tcsetattr quiet", "tcflush input", "TIOCOUTQ", "tcflush output",
        "TIOCMBIC DTR RTS", "flock", "TIOCEXCL"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPtyPair pty;
    LeaveLineAsTheKernelDoes(pty, c.left);
    TWatch watch(pty.slavePath());
    watch.SetOutputWaiting(c.outputWaiting);
    HCOM port = OpenTermiosPort(pty.slavePath());
    ASSERT_TRUE(port);
    watch.SetOutputWaiting(false);
    const std::vector<std::string> opened = TakeCalls();
    EXPECT_EQ(Prefix(opened, c.open.size()), c.open) << ::testing::PrintToString(opened);

    port->Close();
    std::vector<std::string> closed = TakeCalls();
    // What the drain polls comes first; what follows it is the order that matters.
    closed.erase(std::remove(closed.begin(), closed.end(), "TIOCOUTQ"), closed.end());
    closed.erase(std::remove(closed.begin(), closed.end(), "ioctl"), closed.end());
    closed.erase(std::remove(closed.begin(), closed.end(), "tcgetattr"), closed.end());
    // A pseudo-terminal has no output count: nothing is stalled, so nothing is flushed. The
    // settings put back are the earlier program's, speed included.
    const std::string restored = c.left == B0 ? "tcsetattr B0" : "tcsetattr";
    EXPECT_EQ(closed, std::vector<std::string>({restored, "TIOCNXCL", "close"}))
        << ::testing::PrintToString(closed);
  }
}

// Lines that are to be off go off in one call after the speed, so a pulse from a speed change
// is as short as the driver allows.
TEST(PortCallOrder, TheLineConfigurationClearsBothModemLinesInOneCall) {
  TPtyPair pty;
  TWatch watch(pty.slavePath());
  HCOM port = OpenTermiosPort(pty.slavePath());
  ASSERT_TRUE(port);
  TakeCalls();
  TDcb dcb{};
  ASSERT_TRUE(port->GetState(dcb));
  dcb.BaudRate = 19200;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  port->SetState(dcb);
  std::vector<std::string> set = TakeCalls();
  // What reads the line's state (tcgetattr, TIOCMGET) may come anywhere.
  set.erase(std::remove(set.begin(), set.end(), "tcgetattr"), set.end());
  set.erase(std::remove(set.begin(), set.end(), "ioctl"), set.end());
  EXPECT_EQ(set, std::vector<std::string>({"tcsetattr quiet", "TIOCMBIC DTR RTS"}))
      << ::testing::PrintToString(set);
  port->Close();
}

// A close() that does not return (a USB line whose far end stopped reading waits out the
// driver's 30 s closing_wait in it, for transfers its driver still counts) does not hold the
// caller: Close returns within its wait, a new open of the device is refused meanwhile with its
// own cause, and once close() returns the descriptor is gone and the device opens again.
TEST(PortCallOrder, ACloseThatDoesNotReturnHoldsNeitherTheCallerNorTheDescriptor) {
  TPtyPair pty;
  TWatch watch(pty.slavePath());
  HCOM port = OpenTermiosPort(pty.slavePath());
  ASSERT_TRUE(port);
  int fd = -1;
  {
    std::lock_guard guard(recordMutex);
    fd = watchedFd;
    holdClose = true;
  }
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  port->Close();
  const auto took = std::chrono::steady_clock::now() - start;
  // The drain gives up on the count that stands still, then the close waits its while.
  EXPECT_LT(took, std::chrono::milliseconds(kCloseWaitMs + 1500));
  EXPECT_GE(took, std::chrono::milliseconds(kCloseWaitMs));

  EXPECT_FALSE(OpenTermiosPort(pty.slavePath()));
  EXPECT_EQ(ComLastError(), EINPROGRESS);
  EXPECT_NE(ComErrorText(EINPROGRESS).find("still under way"), std::string::npos);
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor is still open while close() runs";

  {
    std::lock_guard guard(recordMutex);
    holdClose = false;
    closeHeld.notify_all();
  }
  // The close's own thread finishes it; the device is then free.
  for (int i = 0; i < 500 && fcntl(fd, F_GETFD) != -1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  struct stat st {};
  ASSERT_EQ(stat(pty.slavePath().c_str(), &st), 0);
  for (int i = 0; i < 500 && DeviceClosing(st.st_rdev); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HCOM again = OpenTermiosPort(pty.slavePath());
  ASSERT_TRUE(again) << ComErrorText(ComLastError());
  again->Close();
}

}  // namespace
