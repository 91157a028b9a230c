// Sustained receive, idle and trickle cost, responsiveness under a flood, and a blocked send:
// the window connected to a pseudo-terminal whose far end this process plays.
#include <fcntl.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "Lintrex.h"
#include "benchform.h"
#include "constants.h"
#include "lintrexcodes.h"
#include "peers.h"
#include "phases.h"
#include "ptypair.h"
#include "tthread.h"

namespace {

struct TReceiveRun {
  double rate = 0;  // bytes a second, first write to last byte handed to the window
  uint64_t written = 0;
  uint64_t checked = 0;
  bool lossless = false;
  uint64_t overflows = 0;
  uint64_t stores = 0;  // received-data notifications, one per block stored
  double cpuPercent = 0;
  double BytesPerStore() const {
    return stores > 0 ? static_cast<double>(checked) / static_cast<double>(stores) : 0;
  }
};

// The peer writes the stream of `seed` for `ms` (at `rate`, or as fast as the line takes it
// when 0); the window drains the ring as in use, and every byte it takes is checked.
TReceiveRun Receive(TBenchContext& ctx, uint64_t seed, double rate, int ms) {
  TBenchForm& form = *ctx.form;
  TStreamCheck check(seed);
  int64_t lastNs = 0;
  form.onBytes = [&](const unsigned char* data, int n) {
    check.Feed(data, static_cast<size_t>(n));
    if (n > 0)
      lastNs = NowNs();
  };
  const uint64_t overflows0 = form.rxFaults[RXFAULT_RING_OVERFLOW];
  const uint64_t stores0 = form.notifications[NOTIFY_RXDATA];
  const int64_t cpu0 = ProcessCpuNs();
  TStreamWriter writer(ctx.pty->master(), seed, rate, ms);
  // After the writer stops, wait until every byte has come or nothing comes for a second.
  uint64_t seen = 0;
  int64_t progressNs = NowNs();
  RunEventsUntil(
      [&] {
        if (check.checked() != seen) {
          seen = check.checked();
          progressNs = NowNs();
        }
        return writer.done() &&
               (check.checked() >= writer.written() || NowNs() - progressNs > 1000000000);
      },
      ms + 60000, 20);
  writer.Join();
  const int64_t cpu1 = ProcessCpuNs();
  form.onBytes = nullptr;
  TReceiveRun run;
  run.written = writer.written();
  run.checked = check.checked();
  run.overflows = form.rxFaults[RXFAULT_RING_OVERFLOW] - overflows0;
  run.stores = form.notifications[NOTIFY_RXDATA] - stores0;
  run.lossless = check.intact() && run.checked == run.written && run.overflows == 0;
  const double seconds = static_cast<double>(lastNs - writer.startNs()) / 1e9;
  run.rate = seconds > 0 ? static_cast<double>(run.checked) / seconds : 0;
  run.cpuPercent = PercentOf(cpu1 - cpu0 - writer.cpuNs(), lastNs - writer.startNs());
  return run;
}

// A thread that hands empty calls to the main thread with Synchronize, one after another, as
// the receive thread hands over each block: the round trip of one synchronous store.
class TSyncLoop : public TThread {
 public:
  explicit TSyncLoop(int64_t untilNs) : untilNs_(untilNs) {}
  ~TSyncLoop() override { WaitFor(); }
  std::atomic<uint64_t> calls{0};
  std::atomic<bool> finished{false};

 protected:
  void Execute() override {
    const std::function<void()> call = [this] { calls.fetch_add(1, std::memory_order_relaxed); };
    while (NowNs() < untilNs_)
      Synchronize(call);
    finished.store(true);
  }

 private:
  int64_t untilNs_;
};

// Microseconds per Synchronize round trip with the event loop otherwise idle.
double SynchronizeCostUs(int ms) {
  const int64_t start = NowNs();
  TSyncLoop loop(start + int64_t{ms} * 1000000);
  loop.Resume();
  RunEventsUntil([&] { return loop.finished.load(); }, ms + 5000, 20);
  const double elapsedUs = static_cast<double>(NowNs() - start) / 1e3;
  return loop.calls.load() > 0 ? elapsedUs / static_cast<double>(loop.calls.load()) : 0;
}

void SustainedReceive(TBenchContext& ctx, TReport& report) {
  const TReceiveRun full = Receive(ctx, 0x5EED0001, 0, ctx.options.phaseMs);
  const int shortMs = std::min(ctx.options.phaseMs, 3000);
  double best = full.lossless ? full.rate : 0;
  std::string note = "flood: " + Num(full.rate) + " B/s, " + std::to_string(full.checked) +
                     " bytes checked, " + (full.lossless ? "intact" : "LOSS") + ", " +
                     Num(full.BytesPerStore()) + " bytes per store, process " +
                     Num(full.cpuPercent) + " % of a core";
  // With loss at full speed, pace the writer lower until a run is intact.
  double rate = full.rate / 1.25;
  for (int step = 0; !full.lossless && best == 0 && step < 8; ++step, rate /= 1.5) {
    const TReceiveRun paced = Receive(ctx, 0x5EED0100 + static_cast<uint64_t>(step), rate, shortMs);
    note += "; paced " + Num(rate) + " B/s: " + (paced.lossless ? "intact" : "loss");
    if (paced.lossless)
      best = paced.rate;
  }
  // Where the time goes: the same flood with the window hidden (no painting), and the bare
  // round trip of one synchronous store.
  ctx.form->hide();
  const TReceiveRun hidden = Receive(ctx, 0x5EED0200, 0, shortMs);
  ctx.form->show();
  RunEventsFor(100);
  const double syncUs = SynchronizeCostUs(shortMs);
  TRow row = ComparedRow("sustained receive", "B/s", best, Num(best) + " B/s", kLineRate,
                         "5,760 B/s (57,600 baud)", "no loss at ≥ 100× ref (576,000 B/s)");
  row.met = full.lossless && best >= 100 * kLineRate ? 1 : 0;
  row.details = {{"flood_rate_Bps", full.rate},
                 {"flood_bytes", static_cast<double>(full.written)},
                 {"flood_lossless", full.lossless ? 1.0 : 0.0},
                 {"bytes_per_store", full.BytesPerStore()},
                 {"us_per_store", full.stores > 0 ? static_cast<double>(ctx.options.phaseMs) * 1e3 /
                                                        static_cast<double>(full.stores)
                                                  : 0.0},
                 {"process_cpu_percent", full.cpuPercent},
                 {"hidden_rate_Bps", hidden.rate},
                 {"synchronize_round_trip_us", syncUs}};
  row.note = note + "; window hidden (no painting): " + Num(hidden.rate) + " B/s, " +
             Num(hidden.BytesPerStore()) +
             " bytes per store; one Synchronize round trip alone: " + Num(syncUs) + " µs";
  report.Add(std::move(row));
}

void IdleCost(TBenchContext& ctx, TReport& report) {
  RunEventsFor(500);
  const int64_t t0 = NowNs();
  const int64_t cpu0 = ProcessCpuNs();
  RunEventsFor(ctx.options.phaseMs);
  const int64_t cpu1 = ProcessCpuNs();
  const int64_t t1 = NowNs();
  const double ms = static_cast<double>(cpu1 - cpu0) / 1e6;
  // The target is for 10 s; a shorter phase is scaled to it.
  const double per10s = ms * 1e10 / static_cast<double>(t1 - t0);
  TRow row = AbsoluteRow("idle cost", "ms CPU", ms,
                         Num(ms) + " ms CPU in " + Num(static_cast<double>(t1 - t0) / 1e9) + " s",
                         "≤ 10 ms CPU in 10 s", per10s <= 10);
  row.details = {{"cpu_ms_per_10s", per10s}};
  report.Add(std::move(row));
}

// One byte every 10 ms, each of which the window shows on its own.
void TrickleCost(TBenchContext& ctx, TReport& report) {
  TBenchForm& form = *ctx.form;
  const int count = ctx.options.phaseMs / 10;
  int got = 0;
  int shown = 0;
  bool inOrder = true;
  form.onBytes = [&](const unsigned char* data, int n) {
    for (int k = 0; k < n; ++k, ++got) {
      if (got >= count || data[k] != SampleByte(got))
        inOrder = false;
    }
    if (n == 1)
      ++shown;  // the handler shows the last byte it takes: each byte alone is each one shown
  };
  std::atomic<int64_t> writerCpu{0};
  std::atomic<bool> writerDone{false};
  const int64_t t0 = NowNs();
  const int64_t cpu0 = ProcessCpuNs();
  const int64_t main0 = ThreadCpuNs();
  std::thread writer([&] {
    const int64_t c0 = ThreadCpuNs();
    // A byte the pseudo-terminal refuses never arrives: the phase counts it as not shown.
    WriteOnBeat(ctx.pty->master(), 10000000, count);
    writerCpu.store(ThreadCpuNs() - c0);
    writerDone.store(true);
  });
  RunEventsUntil([&] { return writerDone.load() && got >= count; }, ctx.options.phaseMs + 5000,
                 100);
  writer.join();
  const int64_t cpu1 = ProcessCpuNs();
  const int64_t main1 = ThreadCpuNs();
  const int64_t t1 = NowNs();
  form.onBytes = nullptr;
  const int64_t cpu = cpu1 - cpu0 - writerCpu.load();
  const double percent = PercentOf(cpu, t1 - t0);
  const double mainPercent = PercentOf(main1 - main0, t1 - t0);
  TRow row = AbsoluteRow(
      "trickle cost, offscreen", "% of a core", percent,
      Num(percent) + " % (" + std::to_string(shown) + "/" + std::to_string(count) + " shown)",
      "< 2 % of one core, every byte shown", percent < 2 && shown == count && inOrder);
  row.details = {{"bytes", static_cast<double>(count)},
                 {"shown", static_cast<double>(shown)},
                 {"in_order", inOrder ? 1.0 : 0.0},
                 {"main_thread_percent", mainPercent},
                 {"cpu_us_per_byte", static_cast<double>(cpu) / 1e3 / static_cast<double>(count)}};
  row.note = "main thread (display) " + Num(mainPercent) + " %, receive thread and the rest " +
             Num(percent - mainPercent) + " %";
  report.Add(std::move(row));
}

// A click every 100 ms while the peer floods the line: each click's byte timed to the wire.
void Flood(TBenchContext& ctx, TReport& report) {
  TBenchForm& form = *ctx.form;
  RunEventsFor(300);
  const long rssBefore = RssKb();
  TStreamCheck check(0x5EED0002);
  form.onBytes = [&](const unsigned char* data, int n) {
    check.Feed(data, static_cast<size_t>(n));
  };
  TArrivalReader reader(ctx.pty->master(), true);
  std::vector<int64_t> due;
  std::vector<int64_t> called;
  QTimer clicks;
  clicks.setTimerType(Qt::PreciseTimer);
  clicks.setInterval(100);
  int64_t start = 0;
  QObject::connect(&clicks, &QTimer::timeout, [&] {
    const int i = static_cast<int>(called.size());
    due.push_back(start + int64_t{i + 1} * 100000000);
    called.push_back(NowNs());
    form.lx->sendbyte(static_cast<unsigned char>(i & 0xFF));
  });
  TStreamWriter flood(ctx.pty->master(), 0x5EED0002, 0, ctx.options.phaseMs);
  start = NowNs();
  clicks.start();
  RunEventsUntil([&] { return flood.done(); }, ctx.options.phaseMs + 5000, 20);
  clicks.stop();
  reader.WaitCount(called.size(), 2000);
  RunEventsUntil([&] { return check.checked() >= flood.written(); }, 5000, 20);
  form.onBytes = nullptr;
  RunEventsFor(300);
  const long rssAfter = RssKb();

  const std::vector<int64_t> arrived = reader.times();
  const auto [d, c] = ClickDelays(arrived, due, called);
  const double rssDeltaMb = static_cast<double>(rssAfter - rssBefore) / 1024;
  const double reference = ctx.clickToWire.p90 / 1000;
  const bool intact = check.intact() && check.checked() == flood.written();
  TRow row = ComparedRow(
      "responsive under flood", "ms", d.p90,
      "p90 " + Num(d.p90) + " ms, RSS " + (rssDeltaMb >= 0 ? "+" : "") + Num(rssDeltaMb) + " MB",
      reference, "p90 " + Num(reference) + " ms (no flood)", "p90 < 20 ms; RSS within 5 MB");
  row.met = d.n == called.size() && d.n > 0 && d.p90 < 20 && std::abs(rssDeltaMb) <= 5 ? 1 : 0;
  row.details = {{"clicks", static_cast<double>(called.size())},
                 {"arrived", static_cast<double>(arrived.size())},
                 {"p50_ms_from_due", d.median},
                 {"p99_ms_from_due", d.p99},
                 {"p90_ms_from_call", c.p90},
                 {"rss_before_kb", static_cast<double>(rssBefore)},
                 {"rss_after_kb", static_cast<double>(rssAfter)},
                 {"flood_bytes", static_cast<double>(flood.written())},
                 {"flood_intact", intact ? 1 : 0}};
  row.note =
      "click times from when each click was due (the event loop's delay included); from "
      "the sendbyte call p90 " +
      Num(c.p90) + " ms; flood of " + std::to_string(flood.written()) + " bytes " +
      (intact ? "intact" : "NOT intact");
  report.Add(std::move(row));
}

// Fills the line towards the peer, which does not read, until not one more byte fits. The
// kernel moves written bytes on to the reading side a little later, which frees room again, so
// fill until a pause brings no more room.
size_t FillOutput(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  static const unsigned char chunk[4096] = {};
  size_t total = 0;
  for (size_t round = 1; round != 0;) {
    round = 0;
    for (size_t size = sizeof chunk; size > 0; size /= 2) {
      ssize_t n = 0;
      while ((n = ::write(fd, chunk, size)) > 0)
        round += static_cast<size_t>(n);
    }
    total += round;
    SleepNs(20000000);
  }
  fcntl(fd, F_SETFL, flags);
  return total;
}

// Two bytes sent into a line that takes nothing: the processor time while both writes wait.
void BlockedSend(TBenchContext& ctx, TReport& report) {
  TBenchForm& form = *ctx.form;
  RunEventsFor(200);
  const size_t filled = FillOutput(ctx.pty->slave());
  const uint64_t status0 = form.notifications[NOTIFY_TXSTATUS];
  const int64_t t0 = NowNs();
  const int64_t cpu0 = ProcessCpuNs();
  form.lx->sendbyte(0x55);  // taken at once; its write cannot complete
  const int64_t t1 = NowNs();
  form.lx->sendbyte(0xAA);  // waits for the slot until the first write's limit
  const int64_t t2 = NowNs();
  RunEventsFor(1200);  // the second write meets its limit too
  const int64_t cpu1 = ProcessCpuNs();
  const int64_t t3 = NowNs();
  const double percent = PercentOf(cpu1 - cpu0, t3 - t0);
  const double blockedMs = static_cast<double>(t2 - t1) / 1e6;
  ctx.pty->drain(50);
  RunEventsFor(100);
  TRow row =
      AbsoluteRow("blocked send", "% of a core", percent,
                  Num(percent) + " % over " + Num(static_cast<double>(t3 - t0) / 1e6) + " ms",
                  "< 5 % of one core", percent < 5);
  row.details = {
      {"filled_bytes", static_cast<double>(filled)},
      {"second_sendbyte_blocked_ms", blockedMs},
      {"tx_status_reports", static_cast<double>(form.notifications[NOTIFY_TXSTATUS] - status0)}};
  row.note = "output full after " + std::to_string(filled) + " bytes; the second sendbyte waited " +
             Num(blockedMs) + " ms for the first write's limit";
  report.Add(std::move(row));
}

// Each phase: its name for --only, what it says it measures, and the measurement.
struct TLoadPhase {
  const char* name;
  const char* says;
  void (*run)(TBenchContext&, TReport&);
};
constexpr TLoadPhase kLoadPhases[] = {{"receive", "sustained receive", SustainedReceive},
                                      {"idle", "idle", IdleCost},
                                      {"trickle", "trickle", TrickleCost},
                                      {"flood", "flood", Flood},
                                      {"blocked", "blocked send", BlockedSend}};

}  // namespace

void RunLoad(TBenchContext& ctx, TReport& report) {
  const TBenchOptions& o = ctx.options;
  if (std::none_of(std::begin(kLoadPhases), std::end(kLoadPhases),
                   [&](const TLoadPhase& p) { return o.Wanted(p.name); }))
    return;
  if (!ctx.form->Connect()) {
    std::fprintf(stderr, "load: cannot connect\n");
    return;
  }
  for (const TLoadPhase& p : kLoadPhases) {
    if (o.Wanted(p.name)) {
      std::fprintf(stderr, "load: %s...\n", p.says);
      p.run(ctx, report);
    }
  }
  ctx.form->Disconnect();
  ctx.pty->drain(20);
}
