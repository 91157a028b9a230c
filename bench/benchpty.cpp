/*
 * Plays the far end of a serial line with a pseudo-terminal and directs the program to it through
 * an environment variable. Both settings end with the objects that made them.
 */
#include "benchpty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

TBenchPty::TBenchPty() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  termios tio{};
  tcgetattr(slave_, &tio);
  // Without raw mode the terminal layer would echo bytes and translate some, such as carriage
  // returns.
  cfmakeraw(&tio);
  tcsetattr(slave_, TCSANOW, &tio);
  slavePath_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

TBenchPty::~TBenchPty() {
  if (master_ >= 0)
    close(master_);
  if (slave_ >= 0)
    close(slave_);
}

// The quiet time starts anew after each read, so a peer that keeps sending prolongs the call.
// Returns the number of bytes dropped.
size_t TBenchPty::drainMaster(int quietMs) {
  size_t total = 0;
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0)
      break;
    unsigned char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0)
      break;
    total += static_cast<size_t>(n);
  }
  return total;
}

TBenchComEnv::TBenchComEnv(int n, const std::string& path)
    : name_("KELMORA_COM" + std::to_string(n)) {
  setenv(name_.c_str(), path.c_str(), 1);
}

TBenchComEnv::~TBenchComEnv() {
  unsetenv(name_.c_str());
}
