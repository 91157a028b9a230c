#include "vmfarend.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The gadget's module: taking it out is an unplug as the host sees it (the device leaves the
// bus and its port hangs up); loading it again plugs a new device in.
constexpr const char* kUnplug = "rmmod g_serial";
constexpr const char* kReplug = "insmod /lib/modules/g_serial.ko";
constexpr int kFloodChunk = 64;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Run(const char* command) {
  if (std::system(command) != 0)
    std::printf("FAREND failed: %s\n", command);
}

}  // namespace

THostFarEnd::THostFarEnd(std::string line, bool breaks, bool unplug)
    : line_(std::move(line)), breaks_(breaks), unplug_(unplug) {
  // Whatever the far end received must be what the component sent, not its own echo.
  AskHost("ECHO " + line_ + " 0");
}

THostFarEnd::~THostFarEnd() {
  AskHost("ECHO " + line_ + " 1");
}

void THostFarEnd::Tap(const std::string& label) {
  AskHost("TAP " + label);
}

void THostFarEnd::Flood(bool on) {
  AskHost("FLOOD " + line_ + (on ? " 1" : " 0"));
}

void THostFarEnd::Send(const TBytes& bytes) {
  AskHost("SEND " + line_ + " " + Hex(bytes));
}

void THostFarEnd::Break() {
  AskHost("BREAK " + line_);
}

void THostFarEnd::Unplug() {
  AskHost("UNPLUG");
}

void THostFarEnd::Replug() {
  AskHost("REPLUG");
}

TGadgetFarEnd::TGadgetFarEnd(std::string path) : path_(std::move(path)) {
  Open();
  lastByte_ = std::chrono::steady_clock::now();
  reader_ = std::thread([this] { ReadLoop(); });
  flooder_ = std::thread([this] { FloodLoop(); });
}

TGadgetFarEnd::~TGadgetFarEnd() {
  stop_ = true;
  reader_.join();
  flooder_.join();
  if (fd_ >= 0)
    close(fd_);
}

// Opens (again, after a hang-up) the gadget's port raw, without echo, not blocking.
void TGadgetFarEnd::Open() {
  const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL;
  tcsetattr(fd, TCSANOW, &tio);
  std::lock_guard<std::mutex> hold(fdMutex_);
  const int old = fd_.exchange(fd);
  if (old >= 0)
    close(old);
}

bool TGadgetFarEnd::Stalled() {
  if (!stalled_)
    return false;
  const long long at = resumeAtMs_;
  if (at != 0 && NowMs() >= at) {
    stalled_ = false;
    return false;
  }
  return true;
}

void TGadgetFarEnd::ReadLoop() {
  unsigned char buffer[4096];
  while (!stop_) {
    if (fd_ < 0) {
      // Unplugged: the port comes back with the gadget.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!unplugged_)
        Open();
      continue;
    }
    if (Stalled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0)
      continue;
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      got_[label_].insert(got_[label_].end(), buffer, buffer + n);
      lastByte_ = std::chrono::steady_clock::now();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // Hung up by an unplug: the port comes back with the gadget.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Open();
    }
  }
}

void TGadgetFarEnd::FloodLoop() {
  unsigned char chunk[kFloodChunk];
  unsigned char next = 0x20;
  while (!stop_) {
    if (flood_ && fd_ >= 0) {
      for (unsigned char& c : chunk) {
        c = next;
        next = next == 0x7e ? 0x20 : next + 1;
      }
      std::lock_guard<std::mutex> hold(fdMutex_);
      (void)!write(fd_, chunk, sizeof chunk);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TGadgetFarEnd::Tap(const std::string& label) {
  std::lock_guard<std::mutex> hold(mutex_);
  label_ = label;
}

void TGadgetFarEnd::Send(const TBytes& bytes) {
  size_t done = 0;
  const auto start = std::chrono::steady_clock::now();
  while (done < bytes.size() && MsSince(start) < 5000) {
    std::lock_guard<std::mutex> hold(fdMutex_);
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, 10);
  }
  if (done < bytes.size())
    std::printf("FAREND sent only %zu of %zu bytes\n", done, bytes.size());
}

void TGadgetFarEnd::Break() {
  std::lock_guard<std::mutex> hold(fdMutex_);
  tcdrain(fd_);
  tcsendbreak(fd_, 0);
}

void TGadgetFarEnd::Report(const std::string& label) {
  // What is still under way arrives within a moment of the last byte.
  RunUntil(
      [&] {
        std::lock_guard<std::mutex> hold(mutex_);
        return !stalled_ && MsSince(lastByte_) > 150;
      },
      8000);
  std::lock_guard<std::mutex> hold(mutex_);
  std::printf("FAR %s %s\n", label.c_str(), Hex(got_[label]).c_str());
  std::fflush(stdout);
  got_.erase(label);
}

void TGadgetFarEnd::Stall() {
  resumeAtMs_ = 0;
  stalled_ = true;
}

void TGadgetFarEnd::ResumeAfter(int afterMs) {
  resumeAtMs_ = NowMs() + afterMs;
}

void TGadgetFarEnd::Unplug() {
  // The module waits for its port to be closed before it goes.
  unplugged_ = true;
  {
    std::lock_guard<std::mutex> hold(fdMutex_);
    const int old = fd_.exchange(-1);
    if (old >= 0)
      close(old);
  }
  Run(kUnplug);
}

void TGadgetFarEnd::Replug() {
  Run(kReplug);
  unplugged_ = false;
}
