/*
 * Simulates a serial line with a pseudo-terminal and publishes a device path through the
 * environment. The master is non-blocking, so transfers wait in poll() and carry their own time
 * limits where they have them. Hanging up sets both descriptors to -1, which is also what the
 * transfer loops test before each round.
 */
#include "ptypair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

TPtyPair::TPtyPair() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(), "openpty");
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_, TCSANOW, &tio);
  slavePath_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

TPtyPair::~TPtyPair() {
  hangup();
}

void TPtyPair::write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size() && master_ >= 0) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      // Waits up to 100 ms for room, then tries again from the first unsent byte.
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

std::vector<uint8_t> TPtyPair::read(size_t count, int timeoutMs) {
  std::vector<uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < count && master_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The time left is worked out anew each round, so a trickle of bytes cannot stretch the limit;
    // what has arrived by then is returned.
    if (left <= 0)
      break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0)
      continue;
    uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
    if (n > 0)
      out.insert(out.end(), buf, buf + n);
    // After a hang-up, bytes still buffered are read out first: the loop ends here once a read
    // yields nothing.
    if (n <= 0 && (p.revents & (POLLHUP | POLLERR)))
      break;
  }
  return out;
}

std::vector<uint8_t> TPtyPair::drain(int quietMs) {
  std::vector<uint8_t> out;
  while (master_ >= 0) {
    // The quiet time starts afresh after each chunk, so steady input keeps this going.
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0)
      break;
    uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0)
      break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void TPtyPair::hangup() {
  if (master_ >= 0)
    close(master_);
  // Lets the destructor run after an explicit hangup() without closing a descriptor number that
  // may since have been reused.
  master_ = -1;
  if (slave_ >= 0)
    close(slave_);
  slave_ = -1;
}

TComEnv::TComEnv(int n, const std::string& path) : name_("KELMORA_COM" + std::to_string(n)) {
  setenv(name_.c_str(), path.c_str(), 1);
}

TComEnv::~TComEnv() {
  unsetenv(name_.c_str());
}
