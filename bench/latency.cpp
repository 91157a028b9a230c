// Click to wire and wire to display, each against the raw one-byte latency of the same
// pseudo-terminal: a peer's write until a thread blocked in poll has woken and read the byte.
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <cstdio>
#include <random>

#include "Lintrex.h"
#include "benchform.h"
#include "comnotify.h"
#include "peers.h"
#include "phases.h"
#include "ptypair.h"

namespace {

// Pauses between samples, so that each byte finds the threads asleep as a click or a byte from
// the device would: 200 to 800 µs, the same sequence for every measurement.
class TGaps {
 public:
  int64_t Next() { return 200000 + static_cast<int64_t>(rng_() % 600000); }

 private:
  std::minstd_rand rng_{12345};
};

// `count` bytes handed to `send` one at a time, each timed until `arrivals` has counted it.
// With `takeReports`, the event loop takes what is pending after each, as it would take the
// transmit thread's reports between clicks.
template <typename TSend>
std::vector<double> TimedBytes(TArrivals& arrivals, int count, TSend send, bool takeReports) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(count));
  TGaps gaps;
  for (int i = 0; i < count; ++i) {
    const unsigned char b = SampleByte(i);
    const int64_t t0 = NowNs();
    if (!send(b) || !arrivals.WaitCount(static_cast<uint64_t>(i) + 1, 1000))
      break;
    us.push_back(static_cast<double>(arrivals.lastNs() - t0) / 1e3);
    if (takeReports)
      QCoreApplication::processEvents();
    SleepNs(gaps.Next());
  }
  return us;
}

// `count` one-byte writes into `writeFd`, each timed until a poller on `readFd` has read it.
std::vector<double> RawLatency(int writeFd, int readFd, int count) {
  TArrivalReader reader(readFd);
  return TimedBytes(
      reader, count, [writeFd](unsigned char b) { return ::write(writeFd, &b, 1) == 1; }, false);
}

std::vector<double> ClickToWire(TBenchContext& ctx, int count) {
  TArrivalReader reader(ctx.pty->master());
  return TimedBytes(
      reader, count, [&ctx](unsigned char b) { return ctx.form->lx->sendbyte(b); }, true);
}

// A peer thread writes each byte; it arrives when the window's label shows it.
std::vector<double> WireToDisplay(TBenchContext& ctx, int count) {
  std::vector<QString> texts(256);
  for (int v = 0; v < 256; ++v)
    texts[static_cast<size_t>(v)] = QString::asprintf("%03d 0x%02X", v, v);
  TArrivals shown;
  std::atomic<int> expected{-1};
  TBenchForm& form = *ctx.form;
  form.onNotified = [&](int code, unsigned int) {
    const int want = expected.load(std::memory_order_acquire);
    if (code != NOTIFY_RXDATA || want < 0 || form.lbrx->text() != texts[static_cast<size_t>(want)])
      return;
    const int64_t t = NowNs();
    expected.store(-1, std::memory_order_release);
    shown.Add(1, t);
  };
  const auto send = [&](unsigned char b) {
    expected.store(b, std::memory_order_release);
    return ::write(ctx.pty->master(), &b, 1) == 1;
  };
  std::vector<double> us;
  QEventLoop loop;
  std::thread peer([&] {
    us = TimedBytes(shown, count, send, false);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  peer.join();
  form.onNotified = nullptr;
  return us;
}

std::string LatencyText(const TStats& s) {
  return Num(s.median) + " µs (p99 " + Num(s.p99) + ")";
}

void AddLatencyRow(TReport& report, const std::string& metric, const TStats& value,
                   const TStats& ref, double maxRatio, double maxP99Us, int wanted) {
  char target[96];
  std::snprintf(target, sizeof target, "median ≤ %.1f× ref; p99 < %.0f ms", maxRatio,
                maxP99Us / 1000);
  const bool complete = value.n == static_cast<size_t>(wanted);
  TRow row =
      ComparedRow(metric, "µs", value.median, value.n > 0 ? LatencyText(value) : "no samples",
                  ref.median, LatencyText(ref), target);
  row.met = complete && row.ratio <= maxRatio && value.p99 < maxP99Us ? 1 : 0;
  row.details = {{"samples", static_cast<double>(value.n)},
                 {"p10_us", value.p10},
                 {"p25_us", value.p25},
                 {"p90_us", value.p90},
                 {"p99_us", value.p99},
                 {"max_us", value.max},
                 {"reference_p10_us", ref.p10},
                 {"reference_p25_us", ref.p25},
                 {"reference_p90_us", ref.p90},
                 {"reference_p99_us", ref.p99}};
  if (!complete)
    row.note = "only " + std::to_string(value.n) + " of " + std::to_string(wanted) + " samples";
  report.Add(std::move(row));
}

}  // namespace

void RunLatency(TBenchContext& ctx, TReport& report) {
  const int n = ctx.options.latencySamples;
  // Half of each reference before the window opens the line and half after it has closed it,
  // so that a drift of the machine during the phase reaches both sides alike.
  std::vector<double> refOut;
  std::vector<double> refIn;
  const auto references = [&](int count) {
    const std::vector<double> out = RawLatency(ctx.pty->slave(), ctx.pty->master(), count);
    const std::vector<double> in = RawLatency(ctx.pty->master(), ctx.pty->slave(), count);
    refOut.insert(refOut.end(), out.begin(), out.end());
    refIn.insert(refIn.end(), in.begin(), in.end());
  };
  std::fprintf(stderr, "latency: reference...\n");
  references(n / 2);

  if (!ctx.form->Connect()) {
    std::fprintf(stderr, "latency: cannot connect\n");
    return;
  }
  std::fprintf(stderr, "latency: click to wire...\n");
  const std::vector<double> c2w = ClickToWire(ctx, n);
  std::fprintf(stderr, "latency: wire to display...\n");
  const std::vector<double> w2d = WireToDisplay(ctx, n);
  ctx.form->Disconnect();
  ctx.pty->drain(20);
  references(n - n / 2);

  ctx.clickToWire = Summarize(c2w);
  AddLatencyRow(report, "click to wire", ctx.clickToWire, Summarize(refOut), 1.5, 2000, n);
  AddLatencyRow(report, "wire to display", Summarize(w2d), Summarize(refIn), 3.0, 5000, n);
}
