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
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "comerror.h"
#include "deviceclose.h"
#include "linespeed.h"
#include "outputdrain.h"
#include "portaccess.h"
#include "portwait.h"
#include "termiosconfig.h"
#include "termiosread.h"
#include "traceport.h"

namespace {

// Output that timed-out writes may leave queued in the port: about four minutes of blocks on a
// line that stopped taking them. A write past it is refused, and so is every later one until the
// close, so that what the device gets stays a prefix of what was written.
constexpr size_t kHeldLimit = 64 * 1024;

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

// Whether the driver still counts output waiting to go out. A pseudo-terminal counts none:
// what it took is already its peer's.
bool OutputCounted(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0;
}

// Waits until the driver has sent what it holds, and what `sendHeld` (which hands the driver
// what it takes of the port's own queue and returns how much is left there) still keeps, for
// about the time those bytes take at the line's rate (TOutputDrain has the bounds), and stops
// at once when the count stands still: a stalled line is given up on, not waited for. tcdrain()
// cannot be bounded, so the count is polled. A UART's last bytes are waited for too: the
// settings put back after this would change the rate under them. False when bytes are still
// queued at the end.
bool DrainOutput(int fd, const std::function<size_t()>& sendHeld) {
  termios tio{};
  int queued = 0;
  if (tcgetattr(fd, &tio) != 0 || ioctl(fd, TIOCOUTQ, &queued) != 0)
    return true;  // no terminal, or one gone: nothing to wait for
  const auto held = [fd, &sendHeld](int count) {
    // Bytes in the FIFO count as one still queued, so their wait has the same bounds.
    const size_t own = sendHeld();
    const uint32_t driver = count > 0              ? static_cast<uint32_t>(count)
                            : TransmitterEmpty(fd) ? 0u
                                                   : 1u;
    return driver + static_cast<uint32_t>(own);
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
    endWrites_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
  bool SendHeld() override;
  void EndWriteWaits() override;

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

  // Hands the driver what it takes of held_, without blocking; the bytes left. False, with the
  // error kept, when the device refuses them. The caller holds the shared lock and heldMutex_.
  bool PushHeld();
  // Keeps the rest of the pending write in held_, behind what is there already.
  void HoldRest();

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
  // False once the driver said it keeps no line counters.
  std::atomic<bool> countersKept_{true};
  uint32_t errors_ = 0;

  // Received data with the driver's marks taken out, and the pending read: receive thread
  // only.
  TTermiosRead input_;

  // Bytes of writes whose wait ended before the driver took them, in order: they go out ahead
  // of every later write. The transmit thread adds to them; the close sends or discards them.
  std::mutex heldMutex_;
  std::vector<uint8_t> held_;
  // Set once held_ had no room for a write: every later write is refused until the close.
  bool heldFull_ = false;
  // Signalled by EndWriteWaits; ends every write wait from then on.
  std::atomic<bool> writesEnded_{false};
  int endWrites_ = -1;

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
  if (!countersKept_)
    return 0;
  serial_icounter_struct now{};
  if (ioctl(fd_, TIOCGICOUNT, &now) != 0) {
    // A driver without counters (a pseudo-terminal, some USB adapters) refuses with EINVAL
    // every time: asking once is enough, where the receive thread asked three times a read.
    if (errno == EINVAL)
      countersKept_ = false;
    return 0;
  }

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
    uint32_t found = input_.Events();
    if (input_.Buffered() > 0)
      found |= EV_RXCHAR;
    if ((found & wanted) != 0) {
      input_.ClearEvents();
      mask = (found | TakeLineEvents()) & wanted;
      return true;
    }
    // Without EV_RXCHAR in the mask, data alone must not end the wait; it is still taken in,
    // while there is room, so that the marks behind it are seen.
    const bool takeIn = (wanted & EV_RXCHAR) != 0 || input_.HasRoom();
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
    const TTermiosRead::TStep step = input_.Fill(fd_);
    if (step != TTermiosRead::TStep::Progress && (revents & POLLHUP) != 0) {
      SetComLastError(EIO);
      return false;
    }
    if (step == TTermiosRead::TStep::Failed)
      return false;
    const uint32_t lineEvents = TakeLineEvents();
    if ((lineEvents & wanted) != 0) {
      input_.AddEvents(lineEvents);
    }
  }
}

bool TTermiosPort::Queued(uint32_t& inQueue) {
  inQueue = 0;
  TShared lock;
  if (!Enter(lock))
    return false;
  inQueue = input_.Queued(fd_);
  return true;
}

bool TTermiosPort::ClearError(uint32_t& errors, uint32_t& inQueue) {
  errors = 0;
  inQueue = 0;
  TShared lock;
  if (!Enter(lock))
    return false;
  inQueue = input_.Queued(fd_);
  TakeLineEvents();
  {
    std::lock_guard guard(lineMutex_);
    errors = errors_ | input_.TakeErrors();
    errors_ = 0;
  }
  return true;
}

TIoStart TTermiosPort::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  input_.Forget();
  TShared lock;
  if (!Enter(lock))
    return TIoStart::Failed;
  if (count == 0)
    return TIoStart::Completed;
  TCommTimeouts timeouts;
  {
    std::lock_guard guard(timeoutsMutex_);
    timeouts = timeouts_;
  }
  return input_.Start(fd_, buffer, count, timeouts, got);
}

bool TTermiosPort::ReadResult(uint32_t& got) {
  got = 0;
  if (!input_.TakePending()) {
    SetComLastError(EINVAL);
    return false;
  }
  TShared lock;
  if (!Enter(lock))
    return false;
  return input_.Finish(fd_, wake_, closed_, got);
}

bool TTermiosPort::PushHeld() {
  size_t done = 0;
  while (done < held_.size()) {
    const ssize_t n = ::write(fd_, held_.data() + done, held_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      SetComLastError(errno);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(done));
      return false;
    }
    break;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

void TTermiosPort::HoldRest() {
  std::lock_guard guard(heldMutex_);
  held_.insert(held_.end(), writeBuffer_ + writeDone_, writeBuffer_ + writeLength_);
}

TIoStart TTermiosPort::Write(const uint8_t* buffer, uint32_t length, uint32_t& written) {
  written = 0;
  writeResult_ = 0;
  writePending_ = false;
  TShared lock;
  if (!Enter(lock))
    return TIoStart::Failed;
  uint32_t done = 0;
  {
    std::lock_guard guard(heldMutex_);
    if (heldFull_ || (!held_.empty() && held_.size() + length > kHeldLimit)) {
      // Taking this block while the earlier ones wait would leave a gap in what the device
      // gets once one had to be refused.
      heldFull_ = true;
      SetComLastError(ENOBUFS);
      return TIoStart::Failed;
    }
    if (!PushHeld())
      return TIoStart::Failed;
    // The new bytes go out only behind those still held.
    if (length > 0 && held_.empty()) {
      const ssize_t n = ::write(fd_, buffer, length);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        SetComLastError(errno);
        return TIoStart::Failed;
      }
      done = n > 0 ? static_cast<uint32_t>(n) : 0;
    }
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
  // Whatever happens below, the wait ends here: completed, or with the rest of the block held
  // for the line to take later.
  writePending_ = false;
  writeResult_ = writeDone_;
  TShared lock;
  if (!Enter(lock))
    return TWriteWait::Failed;
  const TDeadline deadline =
      timeoutMs != kNoLimit ? TDeadline(After(TClock::now(), timeoutMs)) : std::nullopt;
  while (writeDone_ < writeLength_) {
    if (writesEnded_.load(std::memory_order_acquire)) {
      HoldRest();
      SetComLastError(ECANCELED);
      return TWriteWait::Failed;
    }
    short revents = 0;
    const TReady ready = WaitReady(fd_, POLLOUT, wake_, deadline, revents, endWrites_);
    if (ready == TReady::Timeout) {
      HoldRest();
      return TWriteWait::Timeout;
    }
    if (ready == TReady::Woken) {
      // The close, or EndWriteWaits, ends the wait; the close decides what the line still
      // gets of the rest.
      HoldRest();
      SetComLastError(ECANCELED);
      return TWriteWait::Failed;
    }
    if (ready != TReady::Device || closed_ || (revents & kFault) != 0) {
      SetComLastError(ready == TReady::Error ? errno : closed_ ? ECANCELED : EIO);
      return TWriteWait::Failed;
    }
    std::lock_guard guard(heldMutex_);
    if (!PushHeld())
      return TWriteWait::Failed;
    if (!held_.empty())
      continue;
    const ssize_t n = ::write(fd_, writeBuffer_ + writeDone_, writeLength_ - writeDone_);
    if (n > 0) {
      writeDone_ += static_cast<uint32_t>(n);
      writeResult_ = writeDone_;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      SetComLastError(errno);
      return TWriteWait::Failed;
    }
  }
  return TWriteWait::Completed;
}

bool TTermiosPort::WriteResult(uint32_t& written) {
  written = writeResult_;
  return !closed_;
}

bool TTermiosPort::SendHeld() {
  TShared lock;
  if (!Enter(lock))
    return false;
  std::lock_guard guard(heldMutex_);
  // A device that refuses them has failed the write they came from already.
  if (!PushHeld())
    held_.clear();
  return !held_.empty();
}

void TTermiosPort::EndWriteWaits() {
  writesEnded_.store(true, std::memory_order_release);
  // Under the shared lock, so the eventfd is still this port's: the close closes it under the
  // exclusive one.
  TShared lock(fdMutex_);
  if (closed_ || endWrites_ < 0)
    return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(endWrites_, &one, sizeof one);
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
  // The port's own queue, the rest of writes whose wait ended, goes to the driver in the same
  // drain, so it has the same bounds.
  const auto sendHeld = [this] {
    std::lock_guard guard(heldMutex_);
    if (!PushHeld())
      held_.clear();
    return held_.size();
  };
  bool stalled = false;
  {
    TShared shared(fdMutex_);
    // Stalled where the driver still holds bytes: the port's own queue alone (a pseudo-terminal's
    // peer that stopped reading) leaves the driver's nothing to flush.
    stalled = !DrainOutput(fd_, sendHeld) && (OutputCounted(fd_) || !TransmitterEmpty(fd_));
  }
  {
    // What the device never took is discarded with the driver's queue below.
    std::lock_guard guard(heldMutex_);
    held_.clear();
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
  if (endWrites_ >= 0)
    ::close(endWrites_);
  fd_ = -1;
  wake_ = -1;
  endWrites_ = -1;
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
