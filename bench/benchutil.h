// Clocks, sleeps, percentiles, processor time and resident memory, and the pseudo-random byte
// streams whose every byte the benchmarks check at the far end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Monotonic time in nanoseconds, comparable across threads.
int64_t NowNs();
void SleepNs(int64_t ns);
void SleepUntilNs(int64_t deadlineNs);
// Sleeps `pollMs` at a time until `done` is true or `timeoutMs` passed; whether it is.
bool PollUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 20);

// Processor time (user and system) of the whole process and of the calling thread.
int64_t ProcessCpuNs();
int64_t ThreadCpuNs();
// Processor time as a percentage of one core over `wallNs`.
double PercentOf(int64_t cpuNs, int64_t wallNs);

// The file `leaf` under /proc/self (pid 0) or /proc/`pid`.
std::string ProcPath(pid_t pid, const std::string& leaf);
// Resident memory now, and its peak (VmHWM), in KiB; 0 if unreadable.
long RssKb(pid_t pid = 0);
long PeakRssKb(pid_t pid = 0);

struct TStats {
  size_t n = 0;
  double min = 0;
  double p10 = 0;
  double p25 = 0;
  double median = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
};
TStats Summarize(std::vector<double> samples);
// Clicks' times to the wire in ms, click i from `arrived[i]`: from when each was due, and from
// its sendbyte call.
struct TClickDelays {
  TStats fromDue;
  TStats fromCall;
};
TClickDelays ClickDelays(const std::vector<int64_t>& arrived, const std::vector<int64_t>& due,
                         const std::vector<int64_t>& called);

// A reproducible byte stream (splitmix64).
class TByteStream {
 public:
  explicit TByteStream(uint64_t seed) : state_(seed) {}
  unsigned char Next();
  void Fill(unsigned char* out, size_t n);
  // A number in [0, bound).
  uint32_t Below(uint32_t bound);

 private:
  uint64_t NextWord();
  uint64_t state_;
  uint64_t word_ = 0;
  int left_ = 0;
};

// How many bytes a writer at `rate` bytes a second may write `elapsedNs` after its start, when
// it has written `written`.
double BytesDue(double rate, int64_t elapsedNs, uint64_t written);
// Writes bytes of `stream` into `fd` at `rate` bytes a second for `ms`: each write takes what
// the time since the start allows, as soon as it is due. Returns the bytes written.
uint64_t WriteAtRate(int fd, double rate, int ms, TByteStream& stream);
// The same with the bytes `fill` gives, `n` at a time.
uint64_t WriteAtRate(int fd, double rate, int ms,
                     const std::function<void(unsigned char* out, size_t n)>& fill);

// Byte i of a sequence whose neighbours always differ, so that every byte changes the display.
inline unsigned char SampleByte(int i) {
  return static_cast<unsigned char>((i * 37 + 1) & 0xFF);
}
// Writes SampleByte(0) to SampleByte(count - 1) into `fd` one at a time, byte i when `beatNs`
// times i have passed since the start. Returns the bytes written; a byte the line refuses is
// not written again.
uint64_t WriteOnBeat(int fd, int64_t beatNs, int count);

// Compares arriving bytes with the stream they were drawn from. After the first difference
// the rest cannot be matched again, so only the first one's offset is kept.
class TStreamCheck {
 public:
  explicit TStreamCheck(uint64_t seed) : expect_(seed) {}
  void Feed(const unsigned char* data, size_t n);
  uint64_t checked() const { return checked_; }
  bool intact() const { return firstBad_ < 0; }
  int64_t firstBad() const { return firstBad_; }

 private:
  TByteStream expect_;
  uint64_t checked_ = 0;
  int64_t firstBad_ = -1;
};
