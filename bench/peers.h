// The peers at the far end of a line: a reader that takes whatever arrives as it arrives, one
// that time-stamps each arrival, and a writer that sends a known byte stream.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "benchutil.h"

// A thread blocked in poll on `fd` that reads whatever arrives and hands it to `take` with the
// time it was read. An owner whose members `take` uses declares it last, so that it stops
// first.
class TLineReader {
 public:
  using TTake = std::function<void(const unsigned char* data, size_t n, int64_t ns)>;
  TLineReader(int fd, TTake take);

 private:
  std::jthread thread_;
};

// Counts arrivals and keeps the time of the last (and, with `keepTimes`, of each), for a
// thread that waits for them.
class TArrivals {
 public:
  explicit TArrivals(bool keepTimes = false) : keep_(keepTimes) {}

  void Add(size_t n, int64_t ns);
  // Waits until at least `count` have arrived in all; false after `timeoutMs`.
  bool WaitCount(uint64_t count, int timeoutMs);
  int64_t lastNs();
  std::vector<int64_t> times();

 private:
  const bool keep_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
  int64_t lastNs_ = 0;
  std::vector<int64_t> times_;
};

// Records when bytes arrive at a descriptor.
class TArrivalReader : public TArrivals {
 public:
  explicit TArrivalReader(int fd, bool keepTimes = false);

 private:
  TLineReader reader_;
};

// One write of at most `n` bytes. Where the line takes none now, waits up to 20 ms for room
// and returns 0; -1 on any other error.
ssize_t WriteSome(int fd, const unsigned char* data, size_t n);

// Writes the byte stream of `seed` into `fd` as fast as it is taken, or at `rate` bytes a
// second, for `durationMs`.
class TStreamWriter {
 public:
  TStreamWriter(int fd, uint64_t seed, double rate, int durationMs);

  bool done() const { return done_.load(std::memory_order_acquire); }
  uint64_t written() const { return written_.load(std::memory_order_acquire); }
  void Join() { thread_.join(); }
  int64_t startNs() const { return startNs_; }
  int64_t cpuNs() const { return cpuNs_.load(); }

 private:
  void Run(const std::stop_token& stop);
  int fd_;
  TByteStream stream_;
  double rate_;
  int durationMs_;
  int64_t startNs_;
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> done_{false};
  std::atomic<int64_t> cpuNs_{0};
  std::jthread thread_{[this](const std::stop_token& stop) { Run(stop); }};
};
