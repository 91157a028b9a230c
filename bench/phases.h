// The benchmark's phases. Each measures one group of metrics in the running bench process (or,
// for start-up and memory, in programs it starts under Xvfb) and adds its rows to the report.
#pragma once

#include <QPoint>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "report.h"

class TBenchForm;
class TPtyPair;
class TXSession;

struct TBenchOptions {
  bool quick = false;
  int latencySamples = 5000;
  int phaseMs = 10000;
  int startupRuns = 10;
  // Comma-separated phase names to run; empty runs them all.
  std::string only;
  bool Wanted(const char* phase) const;
};

struct TBenchContext {
  TBenchOptions options;
  TPtyPair* pty = nullptr;     // the line of the in-process window
  TBenchForm* form = nullptr;  // a real main window, shown, with its config in a temp dir
  // Click to wire without load, for the flood's reference.
  TStats clickToWire;
  // Where the connect button's centre lies in the window, for the started program.
  QPoint connectButton;
};

// Click to wire and wire to display, each with the raw latency of the same pseudo-terminal.
void RunLatency(TBenchContext& ctx, TReport& report);
// Sustained receive, idle cost, trickle cost, responsive under flood, blocked send.
void RunLoad(TBenchContext& ctx, TReport& report);
// The phases on an X server of the bench's own, `x`, started afresh for each.
// The receive display's cost on a real display (the program and the X server under Xvfb)
// against a bare Qt window, and its lag from notification to paint.
void RunDisplay(TBenchContext& ctx, TXSession& x, TReport& report);
// Start-up and memory of the program against a bare Qt Widgets window, and with hostile
// config files.
void RunStartup(TBenchContext& ctx, TXSession& x, TReport& report);

// Records when bytes arrive at a descriptor: a thread blocked in poll that reads whatever
// arrives and time-stamps it, as a peer at the end of the line would.
class TArrivalReader {
 public:
  explicit TArrivalReader(int fd);
  ~TArrivalReader();
  TArrivalReader(const TArrivalReader&) = delete;
  TArrivalReader& operator=(const TArrivalReader&) = delete;

  // Waits until at least `count` bytes have arrived in all; false after `timeoutMs`.
  bool WaitCount(uint64_t count, int timeoutMs);
  uint64_t count();
  // Arrival time of the last byte read so far.
  int64_t lastNs();
  // Arrival time of each byte, kept when `keep` was set.
  std::vector<int64_t> times();
  void keepTimes(bool keep);

 private:
  void Run();
  int fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
  int64_t lastNs_ = 0;
  bool keep_ = false;
  std::vector<int64_t> times_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Writes the byte stream of `seed` into `fd` as fast as it is taken, or at `rate` bytes a
// second, for `durationMs`.
class TStreamWriter {
 public:
  TStreamWriter(int fd, uint64_t seed, double rate, int durationMs);
  ~TStreamWriter();
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;

  bool done() const { return done_.load(std::memory_order_acquire); }
  uint64_t written() const { return written_.load(std::memory_order_acquire); }
  void Stop();
  void Join();
  int64_t startNs() const { return startNs_; }
  int64_t cpuNs() const { return cpuNs_.load(); }

 private:
  void Run();
  int fd_;
  TByteStream stream_;
  double rate_;
  int durationMs_;
  int64_t startNs_ = 0;
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int64_t> cpuNs_{0};
  std::thread thread_;
};
