// The peers at the far end of the line: a reader that time-stamps arrivals and a writer that
// sends a known byte stream.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "phases.h"

TArrivalReader::TArrivalReader(int fd) : fd_(fd), thread_([this] { Run(); }) {}

TArrivalReader::~TArrivalReader() {
  stop_.store(true);
  thread_.join();
}

void TArrivalReader::Run() {
  unsigned char buf[4096];
  while (!stop_.load(std::memory_order_relaxed)) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0)
      continue;
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    const int64_t t = NowNs();
    if (n <= 0)
      continue;
    {
      std::lock_guard lock(mutex_);
      count_ += static_cast<uint64_t>(n);
      lastNs_ = t;
      if (keep_)
        times_.insert(times_.end(), static_cast<size_t>(n), t);
    }
    cv_.notify_all();
  }
}

bool TArrivalReader::WaitCount(uint64_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ >= count; });
}

uint64_t TArrivalReader::count() {
  std::lock_guard lock(mutex_);
  return count_;
}

int64_t TArrivalReader::lastNs() {
  std::lock_guard lock(mutex_);
  return lastNs_;
}

std::vector<int64_t> TArrivalReader::times() {
  std::lock_guard lock(mutex_);
  return times_;
}

void TArrivalReader::keepTimes(bool keep) {
  std::lock_guard lock(mutex_);
  keep_ = keep;
}

TStreamWriter::TStreamWriter(int fd, uint64_t seed, double rate, int durationMs)
    : fd_(fd), stream_(seed), rate_(rate), durationMs_(durationMs), startNs_(NowNs()) {
  thread_ = std::thread([this] { Run(); });
}

TStreamWriter::~TStreamWriter() {
  Stop();
  Join();
}

void TStreamWriter::Stop() {
  stop_.store(true);
}

void TStreamWriter::Join() {
  if (thread_.joinable())
    thread_.join();
}

void TStreamWriter::Run() {
  const int64_t cpu0 = ThreadCpuNs();
  const int64_t end = startNs_ + int64_t{durationMs_} * 1000000;
  unsigned char buf[4096];
  size_t have = 0;
  size_t off = 0;
  uint64_t written = 0;
  for (;;) {
    const int64_t now = NowNs();
    if (stop_.load(std::memory_order_relaxed) || now >= end)
      break;
    if (off == have) {
      stream_.Fill(buf, sizeof buf);
      have = sizeof buf;
      off = 0;
    }
    size_t want = have - off;
    if (rate_ > 0) {
      const double allowed =
          rate_ * static_cast<double>(now - startNs_) / 1e9 - static_cast<double>(written);
      if (allowed < 1) {
        SleepNs(500000);
        continue;
      }
      want = std::min(want, static_cast<size_t>(allowed));
    }
    const ssize_t n = ::write(fd_, buf + off, want);
    if (n > 0) {
      off += static_cast<size_t>(n);
      written += static_cast<uint64_t>(n);
      written_.store(written, std::memory_order_release);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 20);
    } else {
      break;
    }
  }
  cpuNs_.store(ThreadCpuNs() - cpu0);
  done_.store(true, std::memory_order_release);
}
