/*
 * Joins a feeding test thread and a reading thread through one queue, with mutex_ guarding the
 * shared state and cv_ waking the waits. Feed and Fault leave bytes and flags; WaitEventResult
 * reports them, ClearError collects the errors, and Read followed by ReadResult moves bytes into
 * the caller's buffer. Close makes the blocked calls return.
 */
#include "streamport.h"

#include <algorithm>
#include <utility>

void TStreamPort::Feed(const std::vector<uint8_t>& bytes) {
  {
    std::lock_guard lock(mutex_);
    const auto now = TClock::now();
    for (const uint8_t b : bytes) {
      queue_.push_back(b);
      arrivals_.push_back(now);
    }
  }
  cv_.notify_all();
}

void TStreamPort::Fault(uint32_t event, uint32_t errors) {
  {
    std::lock_guard lock(mutex_);
    events_ |= event;
    errors_ |= errors;
  }
  cv_.notify_all();
}

std::vector<TStreamPort::TClock::time_point> TStreamPort::Arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

int TStreamPort::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

TIoStart TStreamPort::WaitEvent(uint32_t&) {
  std::lock_guard lock(mutex_);
  return closed_ ? TIoStart::Failed : TIoStart::Pending;
}

bool TStreamPort::WaitEventResult(uint32_t& mask) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return closed_ || !queue_.empty() || events_ != 0; });
  if (closed_)
    return false;
  // Events are handed out once, while EV_RXCHAR comes back on each wait as long as bytes stay
  // queued.
  mask = std::exchange(events_, 0) | (queue_.empty() ? 0 : EV_RXCHAR);
  return true;
}

bool TStreamPort::ClearError(uint32_t& errors, uint32_t& inQueue) {
  std::lock_guard lock(mutex_);
  errors = std::exchange(errors_, 0);
  inQueue = static_cast<uint32_t>(queue_.size());
  return !closed_;
}

bool TStreamPort::Queued(uint32_t& inQueue) {
  std::lock_guard lock(mutex_);
  inQueue = static_cast<uint32_t>(queue_.size());
  return !closed_;
}

// The caller holds mutex_. Read leaves buffer_ pointing at its caller's memory, which must stay
// valid until ReadResult returns.
bool TStreamPort::Take() {
  const auto n = std::min<size_t>(queue_.size(), wanted_ - got_);
  std::copy_n(queue_.begin(), n, buffer_ + got_);
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  got_ += static_cast<uint32_t>(n);
  return n != 0;
}

TIoStart TStreamPort::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (closed_)
    return TIoStart::Failed;
  buffer_ = buffer;
  wanted_ = count;
  got_ = 0;
  start_ = TClock::now();
  Take();
  if (got_ == wanted_) {
    got = got_;
    return TIoStart::Completed;
  }
  return TIoStart::Pending;
}

bool TStreamPort::ReadResult(uint32_t& got) {
  using std::chrono::milliseconds;
  std::unique_lock lock(mutex_);
  const auto total = start_ + milliseconds(10 * wanted_ + 10);
  auto last = TClock::now();
  while (got_ < wanted_ && !closed_) {
    // Before the first byte only the total counts: 4 wanted bytes give 50 ms from the start of
    // Read. Once 2 have come, 1 ms without another ends the read with got at 2.
    const auto deadline = got_ == 0 ? total : std::min(total, last + milliseconds(1));
    if (!cv_.wait_until(lock, deadline, [this] { return closed_ || !queue_.empty(); }))
      break;
    if (Take())
      last = TClock::now();
  }
  // A close after some bytes have moved still delivers them as a short read.
  if (closed_ && got_ == 0)
    return false;
  got = got_;
  return true;
}

void TStreamPort::Pause(uint32_t ms) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return closed_; });
}

void TStreamPort::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}
