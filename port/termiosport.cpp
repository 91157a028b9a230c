// The port of a serial device or pseudo-terminal. The device is opened non-blocking and every
// wait is a poll on the device together with a private eventfd: Close signals the eventfd, so a
// wait in another thread ends at once (close() alone does not wake a poll on Linux), and then
// closes the device under an exclusive lock, so that no call is left using the fd number once it
// can be reused.
#include "termiosport.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "comerror.h"
#include "deviceclose.h"
#include "linemarks.h"
#include "linespeed.h"
#include "outputdrain.h"
#include "portaccess.h"
#include "termiosconfig.h"
#include "traceport.h"

namespace {

using TClock = std::chrono::steady_clock;
using TDeadline = std::optional<TClock::time_point>;

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr short kFault = POLLERR | POLLHUP | POLLNVAL;
// Received bytes taken from the driver ahead of the reads: room for all the line discipline
// holds (4096 bytes), so that one pass takes what is queued.
constexpr uint32_t kInputRoom = 8192;

TClock::time_point After(TClock::time_point from, uint64_t ms) {
  return from + std::chrono::milliseconds(ms);
}

enum class TReady { Device, Timeout, Woken, Error };

// Waits for `events` on `fd` (none if fd is -1) or for the wake-up eventfd, until `deadline`.
// `revents` receives the device's events when the device is ready.
TReady WaitReady(int fd, short events, int wake, const TDeadline& deadline, short& revents) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    timespec limit{};
    timespec* limitPtr = nullptr;
    if (deadline) {
      const auto left = std::max(*deadline - TClock::now(), TClock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      limit.tv_sec = static_cast<time_t>(ns / 1000000000);
      limit.tv_nsec = static_cast<long>(ns % 1000000000);
      limitPtr = &limit;
    }
    const int n = ppoll(fds, 2, limitPtr, nullptr);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return TReady::Error;
    }
    if (fds[1].revents != 0)
      return TReady::Woken;
    if (n == 0)
      return TReady::Timeout;
    revents = fds[0].revents;
    return TReady::Device;
  }
}

// True when the device has hung up or failed: a pseudo-terminal whose peer closed, a USB adapter
// that was pulled out.
bool HungUp(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & kFault) != 0;
}

// Bits on the line for one character of `tio`: start bit, data bits, parity and stop bits.
uint32_t BitsPerCharacter(const termios& tio) {
  constexpr struct {
    tcflag_t size;
    uint32_t bits;
  } kSizes[] = {{CS5, 5}, {CS6, 6}, {CS7, 7}, {CS8, 8}};
  uint32_t bits = 1 + 8;
  for (const auto& s : kSizes) {
    if ((tio.c_cflag & CSIZE) == s.size)
      bits = 1 + s.bits;
  }
  if ((tio.c_cflag & PARENB) != 0)
    ++bits;
  return bits + ((tio.c_cflag & CSTOPB) != 0 ? 2 : 1);
}

// True unless a UART reports bytes still in its FIFO or shift register; drivers without that
// report (pseudo-terminals, most USB adapters) count as empty.
bool TransmitterEmpty(int fd) {
  int lsr = 0;
  return ioctl(fd, TIOCSERGETLSR, &lsr) != 0 || (lsr & TIOCSER_TEMT) != 0;
}

// Waits until the driver has sent what it holds, for about the time those bytes take at the
// line's rate (TOutputDrain has the bounds), and stops at once when the count stands still: a
// stalled line is given up on, not waited for. tcdrain() cannot be bounded, so the count is
// polled. A UART's last bytes are waited for too: the settings put back after this would
// change the rate under them. False when bytes are still queued at the end.
// Whether the driver still counts output waiting to go out. A pseudo-terminal counts none:
// what it took is already its peer's.
bool OutputCounted(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0;
}

bool DrainOutput(int fd) {
  termios tio{};
  int queued = 0;
  if (tcgetattr(fd, &tio) != 0 || ioctl(fd, TIOCOUTQ, &queued) != 0)
    return true;  // no terminal, or one gone: nothing to wait for
  const auto held = [fd](int count) {
    // Bytes in the FIFO count as one still queued, so their wait has the same bounds.
    return count > 0 ? static_cast<uint32_t>(count) : TransmitterEmpty(fd) ? 0u : 1u;
  };
  const uint32_t baud = std::max<uint32_t>(BaudFromSpeed(cfgetospeed(&tio)), 50);
  const auto charTime = std::chrono::microseconds(uint64_t{BitsPerCharacter(tio)} * 1000000 / baud);
  TOutputDrain drain(charTime, held(queued), TClock::now());
  for (;;) {
    switch (drain.Look(held(queued), TClock::now())) {
      case TOutputDrain::TStep::Sent:
        return true;
      case TOutputDrain::TStep::Stalled:
      case TOutputDrain::TStep::OutOfTime:
        return false;
      case TOutputDrain::TStep::Wait:
        break;
    }
    poll(nullptr, 0, 2);
    if (ioctl(fd, TIOCOUTQ, &queued) != 0)
      return true;
  }
}

// The driver raises DTR and RTS inside open(); boards that reset on DTR see a pulse until they
// are cleared, so both go off together in one call, right after the line is made quiet.
// Pseudo-terminals have no modem lines and refuse this; that is only traced.
void DropModemLines(int fd, const std::string& path) {
  int both = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &both) != 0 && TraceWanted()) {
    TraceLine(path + " DTR and RTS off at open -> failed: " + ComErrorText(errno));
  }
}

// The kernel's default line echoes what arrives and acts on control characters: a device that
// talks between open() and the line's configuration would get its own bytes back. So the first
// change of termios turns all processing off, and the queues are flushed with any echo still
// waiting in them (with the bytes the unconfigured line took in), before anything that may wait
// for the device (a USB driver's modem-line request waits a frame or more). A line an earlier
// program left at B0 gets its speed here too (the configuration sets the real one later): every
// driver raises DTR and RTS when the speed leaves B0, and the modem-line call that follows this
// clears them with those raised inside open().
void QuietLine(int fd, const termios& saved, const std::string& path) {
  termios quiet = saved;
  QuietTermios(quiet);
  // The receiver's settings that a UART's driver writes to its registers stay as they were, so
  // that this change touches no register while DTR and RTS are still up: the line's
  // configuration sets them afterwards.
  constexpr tcflag_t kReceiverFlags = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;
  quiet.c_iflag = (quiet.c_iflag & ~kReceiverFlags) | (saved.c_iflag & kReceiverFlags);
  if (cfgetospeed(&saved) == B0) {
    cfsetispeed(&quiet, B9600);
    cfsetospeed(&quiet, B9600);
  }
  if (tcsetattr(fd, TCSANOW, &quiet) != 0 && TraceWanted())
    TraceLine(path + " line processing off at open -> failed: " + ComErrorText(errno));
  if (tcflush(fd, TCIFLUSH) != 0 && TraceWanted())
    TraceLine(path + " input flushed at open -> failed: " + ComErrorText(errno));
  // Output only where the driver still counts some: an echo waits there, in a UART's or a USB
  // adapter's transmit queue. A pseudo-terminal counts none, and its output flush empties what
  // its peer has not yet picked up, bytes an earlier session sent and reported as sent.
  if (OutputCounted(fd) && tcflush(fd, TCOFLUSH) != 0 && TraceWanted())
    TraceLine(path + " output flushed at open -> failed: " + ComErrorText(errno));
}

class TTermiosPort final : public IComPort {
 public:
  // `saved` is the device's termios from before the open, put back at the close.
  TTermiosPort(int fd, int wake, std::optional<termios> saved = std::nullopt)
      : fd_(fd), wake_(wake), saved_(saved) {
    struct stat st {};
    if (fstat(fd_, &st) == 0)
      device_ = st.st_rdev;
    TakeLineEvents();
  }
  ~TTermiosPort() override { Close(); }
  TTermiosPort(const TTermiosPort&) = delete;
  TTermiosPort& operator=(const TTermiosPort&) = delete;

  bool GetState(TDcb& dcb) override;
  bool SetState(const TDcb& dcb) override;
  bool Setup(uint32_t /*inQueue*/, uint32_t /*outQueue*/) override { return !closed_; }
  bool SetMask(uint32_t mask) override;
  bool SetTimeouts(const TCommTimeouts& timeouts) override;

  TIoStart WaitEvent(uint32_t& mask) override;
  bool WaitEventResult(uint32_t& mask) override;
  bool ClearError(uint32_t& errors, uint32_t& inQueue) override;
  bool Queued(uint32_t& inQueue) override;
  TIoStart Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
  bool ReadResult(uint32_t& got) override;

  TIoStart Write(const uint8_t* buffer, uint32_t length, uint32_t& written) override;
  TWriteWait WaitWrite(uint32_t timeoutMs) override;
  bool WriteResult(uint32_t& written) override;

  void Pause(uint32_t ms) override;
  void Close() override;

 private:
  using TShared = std::shared_lock<std::shared_mutex>;

  // Takes the shared lock that keeps the fds open; false (the error ECANCELED, as an
  // operation ended by the close) when the port is closed.
  bool Enter(TShared& lock) {
    lock = TShared(fdMutex_);
    if (closed_)
      SetComLastError(ECANCELED);
    return !closed_;
  }

  // Events since the last call from the driver's line counters (break, framing, parity,
  // overrun); their error flags are kept for ClearError. Drivers without counters, such as
  // pseudo-terminals, report none. The caller holds the shared lock.
  uint32_t TakeLineEvents();

  enum class TReadStep { Progress, Nothing, Failed };
  // Takes what the driver has queued into input_, with the marks taken out, without blocking.
  // Progress when bytes came from the driver (they may all have been marks).
  TReadStep FillInput();
  // Moves bytes from input_ into the pending read's buffer.
  void TakeInput();
  // Reads what is queued into the pending read's buffer without blocking.
  TReadStep ReadQueued();
  // The data bytes ready for reading: those taken from the driver, and those it still holds.
  uint32_t QueuedInput();

  int fd_;
  int wake_;
  dev_t device_ = 0;
  // The device's settings before the open: Linux keeps termios across opens, so the next
  // program would otherwise find the line raw, with PARMRK and reads that return at once.
  std::optional<termios> saved_;
  std::shared_mutex fdMutex_;
  std::atomic<bool> closed_{false};
  std::atomic<uint32_t> mask_{0};

  std::mutex timeoutsMutex_;
  TCommTimeouts timeouts_{};

  std::mutex lineMutex_;
  serial_icounter_struct counts_{};
  bool haveCounts_ = false;
  uint32_t errors_ = 0;

  // Received data with the driver's marks taken out: receive thread only.
  TLineMarks marks_;
  uint8_t raw_[kInputRoom];
  uint8_t input_[kInputRoom + 1];
  uint32_t inputHead_ = 0;
  uint32_t inputCount_ = 0;
  uint32_t markEvents_ = 0;  // line events found in the marks, for the next wait
  uint32_t markErrors_ = 0;  // their error flags, for the next ClearError

  // The pending read: receive thread only.
  uint8_t* readBuffer_ = nullptr;
  uint32_t readCount_ = 0;
  uint32_t readGot_ = 0;
  TCommTimeouts readTimeouts_{};
  TClock::time_point readStart_{};
  TClock::time_point readLast_{};
  bool readPending_ = false;

  // The pending write: transmit thread only.
  const uint8_t* writeBuffer_ = nullptr;
  uint32_t writeLength_ = 0;
  uint32_t writeDone_ = 0;
  uint32_t writeResult_ = 0;
  bool writePending_ = false;
};

bool TTermiosPort::GetState(TDcb& dcb) {
  TShared lock;
  if (!Enter(lock))
    return false;
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) {
    SetComLastError(errno);
    return false;
  }
  DcbFromTermios(tio, dcb);
  // termios2 names every rate, a rate of its own included; termios only its constants.
  if (uint32_t baud = 0; ReadLineSpeed(fd_, baud))
    dcb.BaudRate = baud;
  int lines = 0;
  if (ioctl(fd_, TIOCMGET, &lines) == 0) {
    dcb.fDtrControl = (lines & TIOCM_DTR) != 0 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE) {
      dcb.fRtsControl = (lines & TIOCM_RTS) != 0 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
  }
  return true;
}

bool TTermiosPort::SetState(const TDcb& dcb) {
  TShared lock;
  if (!Enter(lock))
    return false;
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) {
    SetComLastError(errno);
    return false;
  }
  TermiosFromDcb(dcb, tio);
  // Each step that fails keeps its errno; the first failure is the one reported.
  int error = 0;
  const auto keep = [&error](bool ok) {
    if (!ok && error == 0)
      error = errno;
  };
  // Debian's tcsetattr may report EINVAL when nothing changed; the result only informs.
  keep(tcsetattr(fd_, TCSANOW, &tio) == 0);
  // A rate without a termios constant goes to the driver as a rate of its own.
  if (speed_t constant{}; dcb.BaudRate != 0 && !SpeedFromBaud(dcb.BaudRate, constant))
    keep(WriteLineSpeed(fd_, dcb.BaudRate));

  // Modem lines after the speed: a driver raises DTR and RTS when the speed leaves B0. Lines
  // to go off go off in one call, so such a pulse is as short as the driver allows.
  // Pseudo-terminals have no modem lines and refuse these with ENOTTY.
  int off = 0;
  int on = 0;
  if (dcb.fDtrControl == DTR_CONTROL_DISABLE) {
    off |= TIOCM_DTR;
  } else if (dcb.fDtrControl == DTR_CONTROL_ENABLE) {
    on |= TIOCM_DTR;
  }
  if (dcb.fRtsControl == RTS_CONTROL_DISABLE) {
    off |= TIOCM_RTS;
  } else if (dcb.fRtsControl == RTS_CONTROL_ENABLE) {
    on |= TIOCM_RTS;
  }
  if (off != 0)
    keep(ioctl(fd_, TIOCMBIC, &off) == 0);
  if (on != 0)
    keep(ioctl(fd_, TIOCMBIS, &on) == 0);
  if (error != 0)
    SetComLastError(error);
  return error == 0;
}

bool TTermiosPort::SetMask(uint32_t mask) {
  mask_ = mask;
  return !closed_;
}

bool TTermiosPort::SetTimeouts(const TCommTimeouts& timeouts) {
  std::lock_guard guard(timeoutsMutex_);
  timeouts_ = timeouts;
  return !closed_;
}

uint32_t TTermiosPort::TakeLineEvents() {
  serial_icounter_struct now{};
  if (ioctl(fd_, TIOCGICOUNT, &now) != 0)
    return 0;

  std::lock_guard guard(lineMutex_);
  uint32_t events = 0;
  if (haveCounts_) {
    struct TCounter {
      int now;
      int before;
      uint32_t error;
      uint32_t event;
    };
    const TCounter counters[] = {
        {now.brk, counts_.brk, CE_BREAK, EV_BREAK},
        {now.frame, counts_.frame, CE_FRAME, EV_ERR},
        {now.parity, counts_.parity, CE_RXPARITY, EV_ERR},
        {now.overrun, counts_.overrun, CE_OVERRUN, EV_ERR},
        {now.buf_overrun, counts_.buf_overrun, CE_RXOVER, EV_ERR},
    };
    for (const TCounter& c : counters) {
      if (c.now != c.before) {
        errors_ |= c.error;
        events |= c.event;
      }
    }
  }
  counts_ = now;
  haveCounts_ = true;
  return events;
}

TIoStart TTermiosPort::WaitEvent(uint32_t& mask) {
  mask = 0;
  // Always pending: poll is level-triggered, so a wait that completed at once would report the
  // same queued bytes again and again.
  return closed_ ? TIoStart::Failed : TIoStart::Pending;
}

bool TTermiosPort::WaitEventResult(uint32_t& mask) {
  mask = 0;
  const uint32_t wanted = mask_;
  TShared lock;
  if (!Enter(lock))
    return false;
  for (;;) {
    // Data already taken from the driver, or a break or bad character found in the marks,
    // ends the wait at once.
    uint32_t found = markEvents_;
    if (inputCount_ > 0)
      found |= EV_RXCHAR;
    if ((found & wanted) != 0) {
      markEvents_ = 0;
      mask = (found | TakeLineEvents()) & wanted;
      return true;
    }
    // Without EV_RXCHAR in the mask, data alone must not end the wait; it is still taken in,
    // while there is room, so that the marks behind it are seen.
    const bool takeIn = (wanted & EV_RXCHAR) != 0 || inputCount_ < kInputRoom;
    const short events = takeIn ? POLLIN : 0;
    short revents = 0;
    const TReady ready = WaitReady(fd_, events, wake_, std::nullopt, revents);
    if (ready != TReady::Device || closed_) {
      SetComLastError(ready == TReady::Error ? errno : ECANCELED);
      return false;
    }
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
      SetComLastError(EIO);
      return false;
    }
    if ((revents & (POLLIN | POLLHUP)) == 0)
      continue;
    // Bytes that arrived before a hang-up may still be read; a pure hang-up is a failure.
    const TReadStep step = FillInput();
    if (step != TReadStep::Progress && (revents & POLLHUP) != 0) {
      SetComLastError(EIO);
      return false;
    }
    if (step == TReadStep::Failed)
      return false;
    const uint32_t lineEvents = TakeLineEvents();
    if ((lineEvents & wanted) != 0) {
      markEvents_ |= lineEvents;
    }
  }
}

bool TTermiosPort::Queued(uint32_t& inQueue) {
  inQueue = 0;
  TShared lock;
  if (!Enter(lock))
    return false;
  inQueue = QueuedInput();
  return true;
}

bool TTermiosPort::ClearError(uint32_t& errors, uint32_t& inQueue) {
  errors = 0;
  inQueue = 0;
  TShared lock;
  if (!Enter(lock))
    return false;
  inQueue = QueuedInput();
  TakeLineEvents();
  {
    std::lock_guard guard(lineMutex_);
    errors = errors_ | markErrors_;
    errors_ = 0;
  }
  markErrors_ = 0;
  return true;
}

uint32_t TTermiosPort::QueuedInput() {
  FillInput();
  int raw = 0;
  // Bytes the driver still holds count as data; marks among them are rare.
  if (ioctl(fd_, FIONREAD, &raw) != 0 || raw < 0)
    raw = 0;
  return inputCount_ + static_cast<uint32_t>(raw);
}

TTermiosPort::TReadStep TTermiosPort::FillInput() {
  if (inputHead_ != 0) {
    std::memmove(input_, input_ + inputHead_, inputCount_);
    inputHead_ = 0;
  }
  const uint32_t room = kInputRoom - inputCount_;
  if (room == 0)
    return TReadStep::Nothing;
  const ssize_t n = ::read(fd_, raw_, room);
  if (n > 0) {
    inputCount_ += static_cast<uint32_t>(marks_.Decode(
        raw_, static_cast<size_t>(n), input_ + inputCount_, markEvents_, markErrors_));
    return TReadStep::Progress;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      return TReadStep::Nothing;
    SetComLastError(errno);
    return TReadStep::Failed;
  }
  // With VMIN and VTIME 0 an empty queue reads as 0, and so does a hung-up tty.
  if (HungUp(fd_)) {
    SetComLastError(EIO);
    return TReadStep::Failed;
  }
  return TReadStep::Nothing;
}

void TTermiosPort::TakeInput() {
  const uint32_t n = std::min(inputCount_, readCount_ - readGot_);
  if (n == 0)
    return;
  std::memcpy(readBuffer_ + readGot_, input_ + inputHead_, n);
  readGot_ += n;
  inputHead_ += n;
  inputCount_ -= n;
  if (inputCount_ == 0)
    inputHead_ = 0;
}

TTermiosPort::TReadStep TTermiosPort::ReadQueued() {
  const uint32_t before = readGot_;
  TakeInput();
  TReadStep step = TReadStep::Nothing;
  if (readGot_ < readCount_) {
    step = FillInput();
    TakeInput();
  }
  if (readGot_ > before) {
    readLast_ = TClock::now();
    return TReadStep::Progress;
  }
  return step == TReadStep::Failed ? TReadStep::Failed : TReadStep::Nothing;
}

TIoStart TTermiosPort::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  readPending_ = false;
  TShared lock;
  if (!Enter(lock))
    return TIoStart::Failed;
  if (count == 0)
    return TIoStart::Completed;
  {
    std::lock_guard guard(timeoutsMutex_);
    readTimeouts_ = timeouts_;
  }
  readBuffer_ = buffer;
  readCount_ = count;
  readGot_ = 0;
  readStart_ = TClock::now();
  if (ReadQueued() == TReadStep::Failed)
    return TIoStart::Failed;
  const TCommTimeouts& t = readTimeouts_;
  const bool returnAtOnce = t.ReadIntervalTimeout == kNoLimit &&
                            t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  if (readGot_ == count || returnAtOnce) {
    got = readGot_;
    return TIoStart::Completed;
  }
  readPending_ = true;
  return TIoStart::Pending;
}

bool TTermiosPort::ReadResult(uint32_t& got) {
  got = 0;
  if (!readPending_) {
    SetComLastError(EINVAL);
    return false;
  }
  readPending_ = false;
  TShared lock;
  if (!Enter(lock))
    return false;

  // Time-outs as the device control block has them: the total from the start of the read,
  // the interval between two bytes once the first has arrived; 0 means unused.
  const TCommTimeouts& t = readTimeouts_;
  const uint64_t totalMs =
      uint64_t{t.ReadTotalTimeoutMultiplier} * readCount_ + t.ReadTotalTimeoutConstant;
  const TDeadline total = totalMs != 0 ? TDeadline(After(readStart_, totalMs)) : std::nullopt;
  const bool useInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kNoLimit;

  while (readGot_ < readCount_) {
    TDeadline deadline = total;
    if (useInterval && readGot_ > 0) {
      const auto interval = After(readLast_, t.ReadIntervalTimeout);
      if (!deadline || interval < *deadline)
        deadline = interval;
    }
    short revents = 0;
    const TReady ready = WaitReady(fd_, POLLIN, wake_, deadline, revents);
    if (ready == TReady::Timeout)
      break;
    if (ready != TReady::Device || closed_) {
      SetComLastError(ready == TReady::Error ? errno : ECANCELED);
      return false;
    }
    const TReadStep step = ReadQueued();
    if (step == TReadStep::Failed || (step == TReadStep::Nothing && (revents & kFault) != 0)) {
      // The device went away: the bytes already read are still delivered; the next call
      // reports the failure.
      if (readGot_ == 0) {
        if (step != TReadStep::Failed)
          SetComLastError(EIO);
        return false;
      }
      break;
    }
  }
  got = readGot_;
  return true;
}

TIoStart TTermiosPort::Write(const uint8_t* buffer, uint32_t length, uint32_t& written) {
  written = 0;
  // A write still pending here was given up by WaitWrite; its rest is never written.
  writePending_ = false;
  TShared lock;
  if (!Enter(lock))
    return TIoStart::Failed;
  uint32_t done = 0;
  if (length > 0) {
    const ssize_t n = ::write(fd_, buffer, length);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      SetComLastError(errno);
      return TIoStart::Failed;
    }
    done = n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  if (done == length) {
    written = length;
    writeResult_ = length;
    return TIoStart::Completed;
  }
  writeBuffer_ = buffer;
  writeLength_ = length;
  writeDone_ = done;
  writePending_ = true;
  return TIoStart::Pending;
}

TWriteWait TTermiosPort::WaitWrite(uint32_t timeoutMs) {
  if (!writePending_) {
    SetComLastError(EINVAL);
    return TWriteWait::Failed;
  }
  // Whatever happens below, the write ends here: completed, or cancelled with its rest unsent.
  writePending_ = false;
  TShared lock;
  if (!Enter(lock))
    return TWriteWait::Failed;
  const TDeadline deadline =
      timeoutMs != kNoLimit ? TDeadline(After(TClock::now(), timeoutMs)) : std::nullopt;
  while (writeDone_ < writeLength_) {
    short revents = 0;
    const TReady ready = WaitReady(fd_, POLLOUT, wake_, deadline, revents);
    if (ready == TReady::Timeout)
      return TWriteWait::Timeout;
    if (ready != TReady::Device || closed_ || (revents & kFault) != 0) {
      SetComLastError(ready == TReady::Error               ? errno
                      : ready != TReady::Device || closed_ ? ECANCELED
                                                           : EIO);
      return TWriteWait::Failed;
    }
    const ssize_t n = ::write(fd_, writeBuffer_ + writeDone_, writeLength_ - writeDone_);
    if (n > 0) {
      writeDone_ += static_cast<uint32_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      SetComLastError(errno);
      return TWriteWait::Failed;
    }
  }
  writeResult_ = writeLength_;
  return TWriteWait::Completed;
}

bool TTermiosPort::WriteResult(uint32_t& written) {
  written = writeResult_;
  return !closed_;
}

void TTermiosPort::Pause(uint32_t ms) {
  TShared lock;
  if (!Enter(lock))
    return;
  const TDeadline deadline = ms != kNoLimit ? TDeadline(After(TClock::now(), ms)) : std::nullopt;
  short revents = 0;
  WaitReady(-1, 0, wake_, deadline, revents);
}

void TTermiosPort::Close() {
  if (closed_.exchange(true))
    return;
  // Wake every wait first: they hold the shared lock that the close below needs.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  // Bytes a write has handed to the driver were reported as sent: let the line take them, for
  // as long as they need at its rate, unless it is seen to stall. Under the shared lock, so a
  // call still running elsewhere fails at once instead of waiting for this.
  bool stalled = false;
  {
    TShared shared(fdMutex_);
    stalled = !DrainOutput(fd_);
  }
  std::unique_lock lock(fdMutex_);
  // Drop what the driver could not send in that time or on a stalled line: close() of a tty
  // waits for unsent output to drain (up to the driver's closing_wait, 30 s by default), which a
  // device that stopped taking bytes (a stalled adapter) would turn into a frozen window. No write
  // can start between this and the close: every call holds the shared lock. A line that took
  // everything is not flushed: a pseudo-terminal counts no output queue, and its flush would throw
  // away bytes its peer has not picked up yet.
  if (stalled)
    tcflush(fd_, TCOFLUSH);
  if (saved_)
    tcsetattr(fd_, TCSANOW, &*saved_);
  // The exclusive-use flag outlives the open file on a tty; clear it for the next opener.
  ioctl(fd_, TIOCNXCL);
  // What the driver still counts after the flush holds close() up to its closing_wait (a USB
  // line whose far end stopped reading keeps its transfers in flight, which no flush takes
  // back): then the close is bounded, the rest on a thread of its own. A line that took
  // everything closes here and now, so the device is free again when this returns.
  if (stalled || OutputCounted(fd_)) {
    CloseDevice(fd_, device_);
  } else {
    ::close(fd_);
  }
  ::close(wake_);
  fd_ = -1;
  wake_ = -1;
}

}  // namespace

HCOM OpenTermiosPort(const std::string& path) {
  // This program's own last close of the device may still be under way (see CloseDevice): the
  // device is not free until it has returned.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && DeviceClosing(st.st_rdev)) {
    SetComLastError(EINPROGRESS);
    return INVALID_HANDLE_VALUE;
  }
  // A device whose lock another program holds is not even opened: the open alone raises DTR
  // and RTS on that program's line, and a second opener that is root passes TIOCEXCL. The
  // flock below stays the lock itself; this look only spares a held line its modem lines.
  if (DeviceLockHeld(path)) {
    SetComLastError(EBUSY);
    return INVALID_HANDLE_VALUE;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    SetComLastError(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Only a terminal can be configured as a serial line. The lock keeps out every opener that
  // asks for it, root included; TIOCEXCL then keeps out later opens by unprivileged processes
  // that do not ask. Only the lock holder sets the flag.
  int error = 0;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios saved{};
  if (fd < 0) {
    error = errno;
  } else {
    // The line first, then its modem lines: quick calls ahead of the one that may wait.
    if (tcgetattr(fd, &saved) != 0) {
      error = errno;
      DropModemLines(fd, path);
    } else {
      QuietLine(fd, saved, path);
      DropModemLines(fd, path);
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another holder of the lock reads as what it is: the device is busy. Its settings are
        // put back (a holder that takes the lock is refused before the open, above).
        error = errno == EWOULDBLOCK ? EBUSY : errno;
        tcsetattr(fd, TCSANOW, &saved);
      }
    }
  }
  if (error != 0) {
    if (fd >= 0)
      ::close(fd);
    ::close(wake);
    SetComLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  ioctl(fd, TIOCEXCL);
  SetComLastError(0);
  return std::make_shared<TTermiosPort>(fd, wake, saved);
}

HCOM AdoptTermiosFd(int fd) {
  const int wake = fd < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    SetComLastError(fd < 0 ? EBADF : errno);
    if (fd >= 0)
      ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return std::make_shared<TTermiosPort>(fd, wake);
}
