/*
 * Moves bytes over a descriptor from background threads while other threads watch the progress.
 * Incoming data goes from the polling thread through a callback into mutex-guarded counters, and a
 * condition variable wakes whoever waits on them. Outgoing data is paced against the clock, with
 * progress published through atomics.
 */
#include "peers.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

TLineReader::TLineReader(int fd, TTake take)
    : thread_([fd, take = std::move(take)](const std::stop_token& stop) {
        unsigned char buf[4096];
        while (!stop.stop_requested()) {
          pollfd p{fd, POLLIN, 0};
          // The 50 ms limit bounds how long a stop request goes unseen on a silent line.
          if (poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0)
            continue;
          const ssize_t n = ::read(fd, buf, sizeof buf);
          const int64_t t = NowNs();
          if (n > 0)
            take(buf, static_cast<size_t>(n), t);
        }
      }) {}

void TArrivals::Add(size_t n, int64_t ns) {
  {
    std::lock_guard lock(mutex_);
    count_ += n;
    lastNs_ = ns;
    // One entry per byte, not per read: 3 bytes read at time t add t three times.
    if (keep_)
      times_.insert(times_.end(), n, ns);
  }
  cv_.notify_all();
}

bool TArrivals::WaitCount(uint64_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  // The count runs from construction and is tested before sleeping, so bytes that came before the
  // call satisfy it at once.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ >= count; });
}

int64_t TArrivals::lastNs() {
  std::lock_guard lock(mutex_);
  return lastNs_;
}

std::vector<int64_t> TArrivals::times() {
  std::lock_guard lock(mutex_);
  return times_;
}

ssize_t WriteSome(int fd, const unsigned char* data, size_t n) {
  const ssize_t w = ::write(fd, data, n);
  if (w >= 0 || (errno != EAGAIN && errno != EINTR))
    return w;
  pollfd p{fd, POLLOUT, 0};
  poll(&p, 1, 20);
  return 0;
}

TArrivalReader::TArrivalReader(int fd, bool keepTimes)
    : TArrivals(keepTimes),
      reader_(fd, [this](const unsigned char*, size_t n, int64_t ns) { Add(n, ns); }) {}

TStreamWriter::TStreamWriter(int fd, uint64_t seed, double rate, int durationMs)
    : fd_(fd), stream_(seed), rate_(rate), durationMs_(durationMs), startNs_(NowNs()) {}

void TStreamWriter::Run(const std::stop_token& stop) {
  const int64_t cpu0 = ThreadCpuNs();
  const int64_t end = startNs_ + int64_t{durationMs_} * 1000000;
  unsigned char buf[4096];
  // Starting at the end makes the first pass fill the buffer. After a short write the rest goes
  // out before the next fill, so the stream has no gaps.
  size_t off = sizeof buf;
  uint64_t written = 0;
  for (int64_t now = NowNs(); !stop.stop_requested() && now < end; now = NowNs()) {
    if (off == sizeof buf) {
      stream_.Fill(buf, sizeof buf);
      off = 0;
    }
    size_t want = sizeof buf - off;
    if (rate_ > 0) {
      const double allowed = BytesDue(rate_, now - startNs_, written);
      if (allowed < 1) {
        SleepNs(500000);
        continue;
      }
      want = std::min(want, static_cast<size_t>(allowed));
    }
    const ssize_t n = WriteSome(fd_, buf + off, want);
    if (n < 0)
      break;
    off += static_cast<size_t>(n);
    written += static_cast<uint64_t>(n);
    written_.store(written, std::memory_order_release);
  }
  // Stored before the flag, so a thread that sees done() true reads the final CPU time.
  cpuNs_.store(ThreadCpuNs() - cpu0);
  done_.store(true, std::memory_order_release);
}
