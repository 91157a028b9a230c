#include "benchutil.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <string>

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void SleepNs(int64_t ns) {
  if (ns <= 0)
    return;
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

void SleepUntilNs(int64_t deadlineNs) {
  timespec ts{static_cast<time_t>(deadlineNs / 1000000000),
              static_cast<long>(deadlineNs % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

namespace {
int64_t CpuNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::string ProcPath(pid_t pid, const char* leaf) {
  return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + leaf;
}
}  // namespace

int64_t ProcessCpuNs() {
  return CpuNs(CLOCK_PROCESS_CPUTIME_ID);
}

int64_t ThreadCpuNs() {
  return CpuNs(CLOCK_THREAD_CPUTIME_ID);
}

long RssKb(pid_t pid) {
  std::ifstream in(ProcPath(pid, "statm"));
  long size = 0;
  long resident = 0;
  if (!(in >> size >> resident))
    return 0;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakRssKb(pid_t pid) {
  std::ifstream in(ProcPath(pid, "status"));
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

TStats Summarize(std::vector<double> samples) {
  TStats s;
  s.n = samples.size();
  if (samples.empty())
    return s;
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample with at least q of all samples at or below it.
  const auto rank = [&](double q) {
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
  return static_cast<uint32_t>(NextWord() % bound);
}

void TStreamCheck::Feed(const unsigned char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (firstBad_ >= 0) {
      ++checked_;
      continue;
    }
    if (data[i] != expect_.Next())
      firstBad_ = static_cast<int64_t>(checked_);
    ++checked_;
  }
}

uint64_t WriteAtRate(int fd, double rate, int ms, TByteStream& stream) {
  const int64_t t0 = NowNs();
  const int64_t end = t0 + int64_t{ms} * 1000000;
  uint64_t written = 0;
  unsigned char buf[256];
  for (;;) {
    const int64_t now = NowNs();
    if (now >= end)
      break;
    const double allowed =
        rate * static_cast<double>(now - t0) / 1e9 - static_cast<double>(written);
    if (allowed < 1) {
      // Until the next byte is due, and never so long that the end is missed by much.
      SleepNs(std::min<int64_t>(static_cast<int64_t>((1 - allowed) * 1e9 / rate) + 1, 10000000));
      continue;
    }
    const size_t n = std::min(sizeof buf, static_cast<size_t>(allowed));
    stream.Fill(buf, n);
    const ssize_t w = ::write(fd, buf, n);
    if (w > 0)
      written += static_cast<uint64_t>(w);
  }
  return written;
}
