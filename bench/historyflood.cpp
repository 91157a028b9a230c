// The history open under a flood: the in-process window with its history window shown and the
// log on, the line flooded as fast as it takes bytes for a long spell while a click every
// 100 ms is timed to the wire. Then what the history and the log hold, and the process's
// wake-ups while the connected window sits idle with the history still open.
#include <unistd.h>

#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Lintrex.h"
#include "benchform.h"
#include "historymodel.h"
#include "peers.h"
#include "phases.h"
#include "ptypair.h"
#include "trafficlistener.h"
#include "xsession.h"

namespace {

constexpr uint64_t kSeed = 0x5EED0060;
constexpr int kFloodMs = 60000;
constexpr int kQuickFloodMs = 5000;
constexpr int kClickMs = 100;

int HexDigit(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// What the log holds: its received bytes checked against the flood's stream, and its sent
// bytes against the clicks' (0, 1, 2, ... each one byte).
struct TLogCheck {
  TStreamCheck rx{kSeed};
  uint64_t tx = 0;
  bool txInOrder = true;
  uint64_t lines = 0;
  bool timesInOrder = true;
};

TLogCheck CheckLog(const std::string& path) {
  TLogCheck c;
  std::ifstream in(path);
  std::string line;
  std::string last;
  std::vector<unsigned char> bytes;
  while (std::getline(in, line)) {
    ++c.lines;
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.size() < space + 3)
      continue;
    // Times of one length in one zone: as text they sort as they ran.
    const std::string time = line.substr(0, space);
    if (time < last)
      c.timesInOrder = false;
    last = time;
    const std::string dir = line.substr(space + 1, 2);
    if (dir != "rx" && dir != "tx")
      continue;
    bytes.clear();
    for (size_t i = space + 4; i + 1 < line.size(); i += 3)
      bytes.push_back(static_cast<unsigned char>(HexDigit(line[i]) << 4 | HexDigit(line[i + 1])));
    if (dir == "rx") {
      c.rx.Feed(bytes.data(), bytes.size());
    } else {
      for (const unsigned char b : bytes)
        c.txInOrder = c.txInOrder && b == (c.tx++ & 0xFF);
    }
  }
  return c;
}

// Context switches of every thread of this process while the event loop runs `ms` with nothing
// to do but the one timer that ends the wait.
std::map<std::string, uint64_t> IdleSwitches(int ms) {
  const auto before = ThreadCtxSwitches(getpid());
  RunEventsFor(ms);
  const auto after = ThreadCtxSwitches(getpid());
  std::map<std::string, uint64_t> woken;
  for (const auto& [name, a] : after) {
    const auto b = before.find(name);
    const TCtxSwitches was = b != before.end() ? b->second : TCtxSwitches{};
    const uint64_t n = a.voluntary - was.voluntary + a.involuntary - was.involuntary;
    if (n > 0)
      woken[name] = n;
  }
  return woken;
}

}  // namespace

void RunHistoryFlood(TBenchContext& ctx, TReport& report) {
  TBenchForm& form = *ctx.form;
  const char* metric = "flood, history open, log on";
  QTemporaryDir dir;
  const std::string logPath = dir.filePath(QStringLiteral("flood.log")).toStdString();
  auto listener = std::make_unique<TTrafficListener>(&form, form.PageControl1, form.lx,
                                                     QString::fromStdString(logPath));
  listener->OpenWindow();
  if (!form.Connect()) {
    report.Add(NotMeasuredRow(metric, "cannot connect"));
    return;
  }
  RunEventsFor(500);
  const long rssBefore = RssKb();

  TStreamCheck check(kSeed);
  form.onBytes = [&](const unsigned char* data, int n) {
    check.Feed(data, static_cast<size_t>(n));
  };
  // The history's lag: from the last block the component reported to the table's taking it.
  int64_t lastBlockNs = 0;
  int64_t lastRowsNs = 0;
  QObject::connect(form.lx, &TLintrex::traffic, listener.get(),
                   [&](TLintrex::TrafficKind kind, qint64, const QByteArray&, unsigned int) {
                     if (kind == TLintrex::TrafficReceived)
                       lastBlockNs = NowNs();
                   });
  QObject::connect(listener->Model(), &THistoryModel::rowsInserted, listener.get(),
                   [&] { lastRowsNs = NowNs(); });

  const int floodMs = ctx.options.quick ? kQuickFloodMs : kFloodMs;
  std::vector<int64_t> due;
  std::vector<int64_t> called;
  std::vector<int64_t> arrived;
  uint64_t written = 0;
  int64_t floodNs = 0;
  {
    TArrivalReader reader(ctx.pty->master(), true);
    QTimer clicks;
    clicks.setTimerType(Qt::PreciseTimer);
    clicks.setInterval(kClickMs);
    int64_t start = 0;
    QObject::connect(&clicks, &QTimer::timeout, [&] {
      const int i = static_cast<int>(called.size());
      due.push_back(start + int64_t{i + 1} * kClickMs * 1000000);
      called.push_back(NowNs());
      form.lx->sendbyte(static_cast<unsigned char>(i & 0xFF));
    });
    TStreamWriter flood(ctx.pty->master(), kSeed, 0, floodMs);
    start = NowNs();
    clicks.start();
    RunEventsUntil([&] { return flood.done(); }, floodMs + 5000, 20);
    clicks.stop();
    written = flood.written();
    RunEventsUntil([&] { return check.checked() >= written; }, 10000, 5);
    floodNs = NowNs() - flood.startNs();
    reader.WaitCount(called.size(), 2000);
    arrived = reader.times();
  }
  form.onBytes = nullptr;
  RunEventsFor(300);  // the last batch joins the table
  const long rssAfter = RssKb();
  const double lagMs =
      lastRowsNs >= lastBlockNs ? static_cast<double>(lastRowsNs - lastBlockNs) / 1e6 : -1;
  const qsizetype waiting = listener->Model()->Waiting();

  RunEventsFor(500);
  const int idleMs = ctx.options.quick ? 2000 : 10000;
  const std::map<std::string, uint64_t> woken = IdleSwitches(idleMs);
  uint64_t wakeUps = 0;
  std::string byThread;
  for (const auto& [name, n] : woken) {
    wakeUps += n;
    byThread += (byThread.empty() ? "" : ", ") + name + " " + std::to_string(n);
  }

  form.Disconnect();
  listener.reset();  // closes the history and writes the log to its end
  const TLogCheck log = CheckLog(logPath);
  std::remove(logPath.c_str());

  const auto [d, c] = ClickDelays(arrived, due, called);
  const double rate = floodNs > 0 ? static_cast<double>(written) * 1e9 / floodNs : 0;
  const double growthMb = static_cast<double>(rssAfter - rssBefore) / 1024;
  const bool intact = check.intact() && check.checked() == written;
  const bool logWhole = log.rx.intact() && log.rx.checked() == written && log.txInOrder &&
                        log.tx == called.size() && log.timesInOrder;
  // The timer that ends the idle wait wakes the main thread once.
  const uint64_t idleWakeUps = wakeUps > 0 ? wakeUps - 1 : 0;
  TRow row = AbsoluteRow(
      metric, "B/s", rate,
      Num(rate / 1e6) + " MB/s, RSS +" + Num(growthMb) + " MB, click p50 " + Num(d.median) +
          " ms (p99 " + Num(d.p99) + "), history " + Num(lagMs) + " ms behind",
      "≥ 2 MB/s for 60 s; RSS ≤ +20 MB; click ≤ 2 ms, p99 ≤ 5 ms; ≤ 1 frame behind; log whole",
      rate >= 2e6 && floodMs >= kFloodMs && growthMb <= 20 && d.median <= 2 && d.p99 <= 5 &&
          lagMs >= 0 && lagMs <= 16.7 && waiting == 0 && intact && logWhole);
  row.details = {{"flood_ms", static_cast<double>(floodMs)},
                 {"flood_bytes", static_cast<double>(written)},
                 {"rss_growth_mb", growthMb},
                 {"click_p50_ms_from_due", d.median},
                 {"click_p99_ms_from_due", d.p99},
                 {"click_p99_ms_from_call", c.p99},
                 {"clicks", static_cast<double>(called.size())},
                 {"history_lag_ms", lagMs},
                 {"log_lines", static_cast<double>(log.lines)},
                 {"log_whole", logWhole ? 1.0 : 0.0},
                 {"idle_wake_ups", static_cast<double>(idleWakeUps)}};
  row.note = "flood of " + std::to_string(written) + " bytes in " + Num(floodNs / 1e9) + " s, " +
             (intact ? "intact" : "NOT intact") + "; clicks " + std::to_string(arrived.size()) +
             "/" + std::to_string(called.size()) + " on the wire, from the sendbyte call p50 " +
             Num(c.median) + " ms, p99 " + Num(c.p99) +
             " ms; the log: " + std::to_string(log.lines) + " lines, " +
             std::to_string(log.rx.checked()) + " bytes received " +
             (log.rx.intact() ? "in order" : "NOT in order") + ", " + std::to_string(log.tx) +
             " sent" + (log.txInOrder ? " in order" : " NOT in order") + "; " +
             std::to_string(waiting) + " records waiting at the end";
  report.Add(std::move(row));

  TRow idle =
      AbsoluteRow("idle, history open", "wake-ups", static_cast<double>(idleWakeUps),
                  std::to_string(idleWakeUps) + " wake-ups in " + Num(idleMs / 1000.0) + " s",
                  "0 wake-ups", idleWakeUps == 0);
  idle.note = "connected, after the flood, the history shown; context switches by thread: " +
              (byThread.empty() ? std::string("none") : byThread) +
              " (the main thread's one is the timer that ends the wait)";
  report.Add(std::move(idle));
}
