/*
 * Gives the benchmarks their timing, process figures, statistics and test bytes. The writers pace
 * themselves against the monotonic clock from a fixed start, so a delay in one write does not add
 * up over the run. TByteStream yields the same bytes for the same seed, which lets TStreamCheck
 * regenerate what was sent instead of storing it. Both hold a position in the stream, so bytes
 * must be fed in the order they were drawn.
 */
#include "benchutil.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>

namespace {
int64_t ClockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}
}  // namespace

int64_t NowNs() {
  return ClockNs(CLOCK_MONOTONIC);
}

void SleepNs(int64_t ns) {
  if (ns > 0)
    SleepUntilNs(NowNs() + ns);
}

void SleepUntilNs(int64_t deadlineNs) {
  timespec ts{static_cast<time_t>(deadlineNs / 1000000000),
              static_cast<long>(deadlineNs % 1000000000)};
  // The deadline is absolute, so starting again after a signal does not lengthen the sleep. The
  // call returns its error instead of setting errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool PollUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
  // The condition is tested before the timeout, so it runs at least once even with a timeout of 0,
  // and once more after the last sleep. Only the sleeps count as waited, not the time `done`
  // itself takes.
  for (int waited = 0; !done(); waited += pollMs) {
    if (waited >= timeoutMs)
      return false;
    SleepNs(int64_t{pollMs} * 1000000);
  }
  return true;
}

int64_t ProcessCpuNs() {
  return ClockNs(CLOCK_PROCESS_CPUTIME_ID);
}

int64_t ThreadCpuNs() {
  return ClockNs(CLOCK_THREAD_CPUTIME_ID);
}

double PercentOf(int64_t cpuNs, int64_t wallNs) {
  // Can exceed 100 when several threads run at once.
  return 100.0 * static_cast<double>(cpuNs) / static_cast<double>(wallNs);
}

std::string ProcPath(pid_t pid, const std::string& leaf) {
  return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + leaf;
}

long RssKb(pid_t pid) {
  std::ifstream in(ProcPath(pid, "statm"));
  long size = 0;
  long resident = 0;
  if (!(in >> size >> resident))
    return 0;
  // statm counts in pages; with 4096-byte pages each one adds 4 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakRssKb(pid_t pid) {
  std::ifstream in(ProcPath(pid, "status"));
  std::string key;
  long kb = 0;
  // `key` also takes the unwanted rest of each line. If the entry is never found the stream has
  // already failed, and kb stays 0.
  while (in >> key && key != "VmHWM:")
    std::getline(in, key);
  in >> kb;
  return kb;
}

TStats Summarize(std::vector<double> samples) {
  TStats s;
  s.n = samples.size();
  if (samples.empty())
    return s;
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample with at least q of all samples at or below it.
  const auto rank = [&](double q) {
    // With 10 samples, q = 0.25 gives 2.5, rounded up to the third sample, and q = 0.99 gives the
    // tenth. The clamp keeps the rank within the samples.
    const size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(s.n)));
    return samples[std::clamp<size_t>(k, 1, s.n) - 1];
  };
  s.min = samples.front();
  s.max = samples.back();
  s.median = s.n % 2 == 1 ? samples[s.n / 2] : (samples[s.n / 2 - 1] + samples[s.n / 2]) / 2;
  s.p10 = rank(0.10);
  s.p25 = rank(0.25);
  s.p90 = rank(0.90);
  s.p99 = rank(0.99);
  return s;
}

uint64_t TByteStream::NextWord() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

unsigned char TByteStream::Next() {
  // One word serves eight calls, lowest byte first. Below draws a whole new word and leaves the
  // bytes still pending here untouched.
  if (left_ == 0) {
    word_ = NextWord();
    left_ = 8;
  }
  const auto b = static_cast<unsigned char>(word_ & 0xFFu);
  word_ >>= 8;
  --left_;
  return b;
}

void TByteStream::Fill(unsigned char* out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = Next();
}

uint32_t TByteStream::Below(uint32_t bound) {
  // `bound` must not be 0.
  return static_cast<uint32_t>(NextWord() % bound);
}

void TStreamCheck::Feed(const unsigned char* data, size_t n) {
  for (size_t i = 0; i < n; ++i, ++checked_) {
    // The offset runs on across calls because checked_ does. Once a difference is found, expect_
    // is no longer advanced, but bytes are still counted.
    if (firstBad_ < 0 && data[i] != expect_.Next())
      firstBad_ = static_cast<int64_t>(checked_);
  }
}

double BytesDue(double rate, int64_t elapsedNs, uint64_t written) {
  // At 5760 bytes a second, after one second with 5000 written, 760 are due. Negative when the
  // writer is ahead.
  return rate * static_cast<double>(elapsedNs) / 1e9 - static_cast<double>(written);
}

uint64_t WriteOnBeat(int fd, int64_t beatNs, int count) {
  const int64_t t0 = NowNs();
  uint64_t written = 0;
  for (int i = 0; i < count; ++i) {
    // Each deadline is counted from t0, so a late byte does not push back those after it.
    SleepUntilNs(t0 + i * beatNs);
    const unsigned char b = SampleByte(i);
    if (::write(fd, &b, 1) == 1)
      ++written;
  }
  return written;
}

uint64_t WriteAtRate(int fd, double rate, int ms, TByteStream& stream) {
  return WriteAtRate(fd, rate, ms,
                     [&stream](unsigned char* out, size_t n) { stream.Fill(out, n); });
}

uint64_t WriteAtRate(int fd, double rate, int ms,
                     const std::function<void(unsigned char* out, size_t n)>& fill) {
  const int64_t t0 = NowNs();
  const int64_t end = t0 + int64_t{ms} * 1000000;
  uint64_t written = 0;
  unsigned char buf[256];
  for (int64_t now = NowNs(); now < end; now = NowNs()) {
    const double allowed = BytesDue(rate, now - t0, written);
    // With 0.25 of a byte due at 100 bytes a second, the sleep is 7.5 ms; the added nanosecond
    // makes up for the truncation.
    if (allowed < 1) {
      // Until the next byte is due, and never so long that the end is missed by much.
      SleepNs(std::min<int64_t>(static_cast<int64_t>((1 - allowed) * 1e9 / rate) + 1, 10000000));
      continue;
    }
    // After a delay the backlog goes out in blocks of at most 256 bytes, without a sleep between
    // them until it is used up.
    const size_t n = std::min(sizeof buf, static_cast<size_t>(allowed));
    fill(buf, n);
    const ssize_t w = ::write(fd, buf, n);
    if (w > 0)
      written += static_cast<uint64_t>(w);
  }
  return written;
}

TClickDelays ClickDelays(const std::vector<int64_t>& arrived, const std::vector<int64_t>& due,
                         const std::vector<int64_t>& called) {
  std::vector<double> fromDue;
  std::vector<double> fromCall;
  // Stops at the shorter of `arrived` and `called`, so clicks with no arrival are left out; `due`
  // must be at least that long.
  for (size_t i = 0; i < arrived.size() && i < called.size(); ++i) {
    fromDue.push_back(static_cast<double>(arrived[i] - due[i]) / 1e6);
    fromCall.push_back(static_cast<double>(arrived[i] - called[i]) / 1e6);
  }
  return {Summarize(fromDue), Summarize(fromCall)};
}
