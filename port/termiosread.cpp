#include "termiosread.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "comerror.h"
#include "portwait.h"

TTermiosRead::TStep TTermiosRead::Fill(int fd) {
  if (head_ != 0) {
    std::memmove(input_, input_ + head_, count_);
    head_ = 0;
  }
  const uint32_t room = kRoom - count_;
  if (room == 0)
    return TStep::Nothing;
  const ssize_t n = ::read(fd, raw_, room);
  if (n > 0) {
    count_ += static_cast<uint32_t>(
        marks_.Decode(raw_, static_cast<size_t>(n), input_ + count_, events_, errors_));
    return TStep::Progress;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      return TStep::Nothing;
    SetComLastError(errno);
    return TStep::Failed;
  }
  // With VMIN and VTIME 0 an empty queue reads as 0, and so does a hung-up tty.
  if (HungUp(fd)) {
    SetComLastError(EIO);
    return TStep::Failed;
  }
  return TStep::Nothing;
}

namespace {
// The bytes the line discipline holds for reading; marks among them are rare and count as data.
uint32_t DriverHolds(int fd) {
  int raw = 0;
  if (ioctl(fd, FIONREAD, &raw) != 0 || raw < 0)
    return 0;
  return static_cast<uint32_t>(raw);
}
}  // namespace

// Asked once a read, mostly of an empty queue: one count then, instead of a read that brings
// nothing (and has the tty finish its queued work), a look for a hang-up and the count. Bytes
// the driver holds are taken in, so their marks' errors are seen by the ClearError asking.
uint32_t TTermiosRead::Queued(int fd) {
  uint32_t raw = DriverHolds(fd);
  if (raw != 0 && Fill(fd) == TStep::Progress)
    raw = DriverHolds(fd);
  return count_ + raw;
}

uint32_t TTermiosRead::TakeErrors() {
  return std::exchange(errors_, 0);
}

void TTermiosRead::Take() {
  const uint32_t n = std::min(count_, wanted_ - got_);
  if (n == 0)
    return;
  std::memcpy(buffer_ + got_, input_ + head_, n);
  got_ += n;
  head_ += n;
  count_ -= n;
  if (count_ == 0)
    head_ = 0;
}

TTermiosRead::TStep TTermiosRead::ReadQueued(int fd) {
  const uint32_t before = got_;
  Take();
  TStep step = TStep::Nothing;
  if (got_ < wanted_) {
    step = Fill(fd);
    Take();
  }
  if (got_ > before) {
    last_ = TClock::now();
    return TStep::Progress;
  }
  return step == TStep::Failed ? TStep::Failed : TStep::Nothing;
}

TIoStart TTermiosRead::Start(int fd, uint8_t* buffer, uint32_t count, const TCommTimeouts& timeouts,
                             uint32_t& got) {
  got = 0;
  pending_ = false;
  timeouts_ = timeouts;
  buffer_ = buffer;
  wanted_ = count;
  got_ = 0;
  start_ = TClock::now();
  // With nothing taken ahead, a look at the device first: mostly it has nothing, and one look
  // costs less than a read that brings nothing followed by a look for a hang-up. A device with
  // bytes, or one that hung up or failed, is read as before.
  const bool worthReading = count_ != 0 || Signalled(fd);
  if (worthReading && ReadQueued(fd) == TStep::Failed)
    return TIoStart::Failed;
  const TCommTimeouts& t = timeouts_;
  const bool returnAtOnce = t.ReadIntervalTimeout == kNoLimit &&
                            t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  if (got_ == count || returnAtOnce) {
    got = got_;
    return TIoStart::Completed;
  }
  pending_ = true;
  return TIoStart::Pending;
}

bool TTermiosRead::Finish(int fd, int wake, const std::atomic<bool>& closed, uint32_t& got) {
  got = 0;
  // Time-outs as the device control block has them: the total from the start of the read,
  // the interval between two bytes once the first has arrived; 0 means unused.
  const TCommTimeouts& t = timeouts_;
  const uint64_t totalMs =
      uint64_t{t.ReadTotalTimeoutMultiplier} * wanted_ + t.ReadTotalTimeoutConstant;
  const TDeadline total = totalMs != 0 ? TDeadline(After(start_, totalMs)) : std::nullopt;
  const bool useInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kNoLimit;

  while (got_ < wanted_) {
    TDeadline deadline = total;
    if (useInterval && got_ > 0) {
      const auto interval = After(last_, t.ReadIntervalTimeout);
      if (!deadline || interval < *deadline)
        deadline = interval;
    }
    short revents = 0;
    const TReady ready = WaitReady(fd, POLLIN, wake, deadline, revents);
    if (ready == TReady::Timeout)
      break;
    if (ready != TReady::Device || closed) {
      SetComLastError(ready == TReady::Error ? errno : ECANCELED);
      return false;
    }
    const TStep step = ReadQueued(fd);
    if (step == TStep::Failed || (step == TStep::Nothing && (revents & kFault) != 0)) {
      // The device went away: the bytes already read are still delivered; the next call
      // reports the failure.
      if (got_ == 0) {
        if (step != TStep::Failed)
          SetComLastError(EIO);
        return false;
      }
      break;
    }
  }
  got = got_;
  return true;
}
