/*
 * Plays back queued steps as a serial port, so that threads using it meet chosen results in a
 * chosen order. Read, Write and WaitEvent each take the front step of their own queue into a
 * current slot, and the matching result or wait call answers from that slot, so a start call must
 * come before its result call. One mutex guards all the state, and one condition variable wakes
 * the blocking calls when a step is queued, a write is released, write waits are ended or the port
 * closes.
 */
#include "fakeport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "comerror.h"

void TFakePort::ScriptWait(WaitStep step) {
  {
    std::lock_guard lock(mutex_);
    waits_.push_back(step);
  }
  // Wakes all waiters, since WaitEvent, WaitWrite and Pause share the condition variable: a single
  // wakeup could go to one whose condition still fails and leave WaitEvent asleep.
  cv_.notify_all();
}

void TFakePort::ScriptClear(ClearStep step) {
  std::lock_guard lock(mutex_);
  clears_.push_back(step);
}

void TFakePort::ScriptRead(ReadStep step) {
  std::lock_guard lock(mutex_);
  reads_.push_back(std::move(step));
}

void TFakePort::ScriptQueued(uint32_t count) {
  std::lock_guard lock(mutex_);
  queued_.push_back(count);
}

void TFakePort::ScriptWrite(WriteStep step) {
  std::lock_guard lock(mutex_);
  writes_.push_back(step);
}

void TFakePort::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

// Returns a copy made under the lock, so a test can examine it while a thread goes on reading.
std::vector<uint32_t> TFakePort::ReadCounts() const {
  std::lock_guard lock(mutex_);
  return readCounts_;
}

std::vector<std::vector<uint8_t>> TFakePort::Writes() const {
  std::lock_guard lock(mutex_);
  return written_;
}

int TFakePort::WaitCalls() const {
  std::lock_guard lock(mutex_);
  return waitCalls_;
}

int TFakePort::PauseCalls() const {
  std::lock_guard lock(mutex_);
  return pauseCalls_;
}

// True once WaitEvent has reached its wait; it can stay true briefly after a step is queued, until
// the woken thread gets the mutex back.
bool TFakePort::WaitingForEvent() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool TFakePort::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

TDcb TFakePort::LastState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

uint32_t TFakePort::LastMask() const {
  std::lock_guard lock(mutex_);
  return mask_;
}

TCommTimeouts TFakePort::LastTimeouts() const {
  std::lock_guard lock(mutex_);
  return timeouts_;
}

bool TFakePort::GetState(TDcb& dcb) {
  std::lock_guard lock(mutex_);
  dcb = state_;
  return true;
}

bool TFakePort::SetState(const TDcb& dcb) {
  std::lock_guard lock(mutex_);
  state_ = dcb;
  return true;
}

bool TFakePort::Setup(uint32_t, uint32_t) {
  return true;
}

bool TFakePort::SetMask(uint32_t mask) {
  std::lock_guard lock(mutex_);
  mask_ = mask;
  return true;
}

bool TFakePort::SetTimeouts(const TCommTimeouts& timeouts) {
  std::lock_guard lock(mutex_);
  timeouts_ = timeouts;
  return true;
}

TIoStart TFakePort::WaitEvent(uint32_t& mask) {
  std::unique_lock lock(mutex_);
  ++waitCalls_;
  if (closed_)
    return TIoStart::Failed;
  // An empty script is an idle line: the wait is pending until a step is queued or the port
  // closes.
  waiting_ = true;
  cv_.wait(lock, [this] { return closed_ || !waits_.empty(); });
  waiting_ = false;
  // Only a close gets here with an empty queue. The slot is set not to complete, so
  // WaitEventResult fails as well.
  if (waits_.empty()) {
    currentWait_ = WaitStep{TIoStart::Pending, false, 0};
    return TIoStart::Pending;
  }
  currentWait_ = waits_.front();
  waits_.pop_front();
  if (currentWait_.start == TIoStart::Completed)
    mask = currentWait_.mask;
  return currentWait_.start;
}

bool TFakePort::WaitEventResult(uint32_t& mask) {
  std::lock_guard lock(mutex_);
  if (closed_ || !currentWait_.completes)
    return false;
  mask = currentWait_.mask;
  return true;
}

bool TFakePort::ClearError(uint32_t& errors, uint32_t& inQueue) {
  std::lock_guard lock(mutex_);
  // With the script used up, the default step reports no errors and an empty input queue.
  ClearStep step;
  if (!clears_.empty()) {
    step = clears_.front();
    clears_.pop_front();
  }
  errors = step.errors;
  inQueue = step.inQueue;
  return true;
}

bool TFakePort::Queued(uint32_t& inQueue) {
  std::lock_guard lock(mutex_);
  inQueue = 0;
  if (!queued_.empty()) {
    inQueue = queued_.front();
    queued_.pop_front();
  }
  return true;
}

TIoStart TFakePort::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
  std::lock_guard lock(mutex_);
  readCounts_.push_back(count);
  if (reads_.empty()) {
    // Nothing scripted: the line is quiet, the read brings nothing.
    currentRead_ = ReadStep{TIoStart::Completed, {}, true};
  } else {
    currentRead_ = reads_.front();
    reads_.pop_front();
  }
  if (closed_)
    return TIoStart::Failed;
  // A completed read never copies more than was asked for: 5 scripted bytes with a count of 3 give
  // 3, and the other 2 go with the step.
  const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(currentRead_.data.size()));
  if (currentRead_.start == TIoStart::Completed) {
    if (n > 0)  // an empty scripted read has no data pointer to copy from
      std::memcpy(buffer, currentRead_.data.data(), n);
    got = n;
  } else {
    // ReadResult fills this buffer later, so the caller must keep it alive until then.
    readBuffer_ = buffer;
  }
  return currentRead_.start;
}

bool TFakePort::ReadResult(uint32_t& got) {
  std::lock_guard lock(mutex_);
  if (closed_ || !currentRead_.completes)
    return false;
  const auto n = static_cast<uint32_t>(currentRead_.data.size());
  if (n > 0)
    std::memcpy(readBuffer_, currentRead_.data.data(), n);
  got = n;
  return true;
}

TIoStart TFakePort::Write(const uint8_t* buffer, uint32_t length, uint32_t& written) {
  std::lock_guard lock(mutex_);
  written_.emplace_back(buffer, buffer + length);
  // A release counts only for the write in progress; one made before this call is forgotten.
  released_ = false;
  if (writes_.empty()) {
    // An unscripted write takes everything at once: 16 bytes report 16 written.
    currentWrite_ = WriteStep{TIoStart::Completed, length, TWriteWait::Completed, false};
  } else {
    currentWrite_ = writes_.front();
    writes_.pop_front();
  }
  if (closed_)
    return TIoStart::Failed;
  if (currentWrite_.start == TIoStart::Completed)
    written = currentWrite_.written;
  if (currentWrite_.start == TIoStart::Failed)
    SetComLastError(currentWrite_.error);
  return currentWrite_.start;
}

TWriteWait TFakePort::WaitWrite(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (currentWrite_.blockUntilReleased) {
    const bool ended = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this] { return released_ || closed_ || writesEnded_; });
    if (!ended)
      return TWriteWait::Timeout;
    // A close fails the wait even after a release, while a release outranks EndWriteWaits and lets
    // the scripted result through.
    if (closed_ || (writesEnded_ && !released_)) {
      SetComLastError(ECANCELED);
      return TWriteWait::Failed;
    }
  }
  if (currentWrite_.wait == TWriteWait::Failed)
    SetComLastError(currentWrite_.error);
  return currentWrite_.wait;
}

bool TFakePort::WriteResult(uint32_t& written) {
  std::lock_guard lock(mutex_);
  written = currentWrite_.written;
  return true;
}

void TFakePort::EndWriteWaits() {
  {
    std::lock_guard lock(mutex_);
    // Stays set, so later blocking steps fail at once unless released first.
    writesEnded_ = true;
  }
  cv_.notify_all();
}

void TFakePort::Pause(uint32_t ms) {
  std::unique_lock lock(mutex_);
  ++pauseCalls_;
  // Other wakeups only recheck the condition; a close alone cuts the pause short.
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return closed_; });
}

void TFakePort::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}
