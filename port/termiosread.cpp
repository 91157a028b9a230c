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

uint32_t TTermiosRead::Queued(int fd) {
  Fill(fd);
  int raw = 0;
  // Bytes the driver still holds count as data; marks among them are rare.
  if (ioctl(fd, FIONREAD, &raw) != 0 || raw < 0)
    raw = 0;
  return count_ + static_cast<uint32_t>(raw);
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
  if (ReadQueued(fd) == TStep::Failed)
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
