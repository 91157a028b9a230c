// The receive display's cost on a real display: the program and a reference window, each under
// an Xvfb server of the bench's own with Qt's xcb platform, receive bytes from a
// pseudo-terminal at a trickle (100 bytes a second, one at a time) and at the full line rate
// of 57,600 baud. The cost counted is the processor time of the program plus that of the X
// server, which draws what the program sends it. A probe started the same way measures how
// long after its notification a byte is painted.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "constants.h"
#include "phases.h"
#include "ptypair.h"
#include "xsession.h"

namespace {

constexpr double kTrickleRate = 100;

struct TDisplayCost {
  std::vector<double> percent;  // program and X server together, % of one core
  std::vector<double> programPercent;
  std::vector<double> mainPercent;  // the program's main thread alone
  std::vector<double> serverPercent;
  std::vector<double> switchesPerByte;  // the program's context switches, all threads
  std::vector<double> serverSwitchesPerByte;
  std::map<std::string, std::vector<double>> threadSwitchesPerByte;  // by thread name
};

#if defined(KELMORA_BENCH_XCB)
constexpr const char* kAppTitle = "Tavrel";
constexpr const char* kBareTitle = "Bare window";

struct TDisplaySubject {
  std::string name;
  pid_t pid = -1;
  TPtyPair* pty = nullptr;
  TDisplayCost trickle;
  TDisplayCost line;
};

// Writes `rate` bytes a second for `ms` into `fd`: at a trickle one byte at a time on a fixed
// beat, at higher rates whatever the elapsed time allows, each write as soon as it is due.
uint64_t Feed(int fd, double rate, int ms) {
  if (rate > kTrickleRate) {
    TByteStream stream(0x5EED0D15);
    return WriteAtRate(fd, rate, ms, stream);
  }
  const int64_t t0 = NowNs();
  const int64_t end = t0 + int64_t{ms} * 1000000;
  uint64_t written = 0;
  for (int64_t i = 0;; ++i) {
    const int64_t due = t0 + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate);
    if (due >= end)
      break;
    SleepUntilNs(due);
    // Consecutive bytes differ, so every byte changes what the display shows.
    const auto b = static_cast<unsigned char>((i * 37 + 1) & 0xFF);
    if (::write(fd, &b, 1) == 1)
      ++written;
  }
  return written;
}

// One measured spell: the subject receives at `rate` for `ms`; its and the server's time.
void MeasureOnce(TDisplaySubject& s, pid_t server, double rate, int ms, TDisplayCost& cost) {
  SleepNs(300000000);  // let the last spell's painting end
  const int64_t p0 = PidCpuNs(s.pid);
  const int64_t m0 = PidCpuNs(s.pid, true);
  const int64_t x0 = PidCpuNs(server);
  const auto c0 = ThreadCtxSwitches(s.pid);
  const TCtxSwitches xc0 = PidCtxSwitches(server);
  const int64_t t0 = NowNs();
  const uint64_t bytes = Feed(s.pty->master(), rate, ms);
  SleepNs(100000000);  // the last byte's paint
  const int64_t t1 = NowNs();
  const int64_t p1 = PidCpuNs(s.pid);
  const int64_t m1 = PidCpuNs(s.pid, true);
  const int64_t x1 = PidCpuNs(server);
  const auto c1 = ThreadCtxSwitches(s.pid);
  const TCtxSwitches xc1 = PidCtxSwitches(server);
  const double elapsed = static_cast<double>(t1 - t0);
  const double program = 100.0 * static_cast<double>(p1 - p0) / elapsed;
  const double x = 100.0 * static_cast<double>(x1 - x0) / elapsed;
  cost.programPercent.push_back(program);
  cost.mainPercent.push_back(100.0 * static_cast<double>(m1 - m0) / elapsed);
  cost.serverPercent.push_back(x);
  cost.percent.push_back(program + x);
  const auto perByte = [bytes](const TCtxSwitches& a, const TCtxSwitches& b) {
    const uint64_t n = (b.voluntary - a.voluntary) + (b.involuntary - a.involuntary);
    return bytes > 0 ? static_cast<double>(n) / static_cast<double>(bytes) : 0;
  };
  double all = 0;
  for (const auto& [name, after] : c1) {
    const auto before = c0.find(name);
    const double n = perByte(before != c0.end() ? before->second : TCtxSwitches{}, after);
    cost.threadSwitchesPerByte[name].push_back(n);
    all += n;
    if (n >= 0.005 && before != c0.end() && bytes > 0)
      std::fprintf(stderr, "display:   %s: %.2f voluntary, %.2f involuntary a byte\n", name.c_str(),
                   static_cast<double>(after.voluntary - before->second.voluntary) /
                       static_cast<double>(bytes),
                   static_cast<double>(after.involuntary - before->second.involuntary) /
                       static_cast<double>(bytes));
  }
  cost.switchesPerByte.push_back(all);
  cost.serverSwitchesPerByte.push_back(perByte(xc0, xc1));
  std::fprintf(stderr, "display: %s at %.0f B/s: %.2f %% (program %.2f, X %.2f)\n", s.name.c_str(),
               rate, program + x, program, x);
}

struct TLag {
  double median = NAN;
  double p99 = NAN;
  double max = NAN;
  double paintsPerSecond = NAN;
  size_t n = 0;
};

// Runs the lag probe under `display` at `rate`; its figures from its output.
TLag ProbeLag(const std::string& display, double rate, int ms) {
  TLag lag;
  char path[] = "/tmp/kelmora-lag-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return lag;
  close(fd);
  RunToEnd({KELMORA_DISPLAY_LAG, "--rate", std::to_string(static_cast<int>(rate)), "--ms",
            std::to_string(ms), "--out", path},
           {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}});
  std::ifstream in(path);
  in >> lag.n >> lag.median >> lag.p99 >> lag.max >> lag.paintsPerSecond;
  unlink(path);
  return lag;
}
#endif

TRow CostRow(const std::string& metric, const TDisplayCost& v, const TDisplayCost& r,
             double maxPercent) {
  const TStats sv = Summarize(v.percent);
  const TStats sr = Summarize(r.percent);
  TRow row = ComparedRow(metric, "% of a core", sv.median,
                         sv.n > 0 ? Num(sv.median) + " %" : "not measured", sr.median,
                         Num(sr.median) + " % (bare window)",
                         "≤ 0.5× ref and < " + Num(maxPercent) + " % of one core");
  row.met = sv.n > 0 && sr.n > 0 && row.ratio <= 0.5 && sv.median < maxPercent ? 1 : 0;
  const double pv = Summarize(v.programPercent).median;
  const double mv = Summarize(v.mainPercent).median;
  const double mr = Summarize(r.mainPercent).median;
  const double xv = Summarize(v.serverPercent).median;
  const double pr = Summarize(r.programPercent).median;
  const double xr = Summarize(r.serverPercent).median;
  const double sw = Summarize(v.switchesPerByte).median;
  const double swr = Summarize(r.switchesPerByte).median;
  row.details = {{"runs", static_cast<double>(sv.n)},
                 {"program_percent", pv},
                 {"x_server_percent", xv},
                 {"main_thread_percent", mv},
                 {"reference_main_thread_percent", mr},
                 {"reference_program_percent", pr},
                 {"reference_x_server_percent", xr},
                 {"min_percent", sv.min},
                 {"max_percent", sv.max},
                 {"program_ratio", pr > 0 ? pv / pr : NAN},
                 {"context_switches_per_byte", sw},
                 {"reference_context_switches_per_byte", swr}};
  row.note = "program " + Num(pv) + " % (" + Num(pr > 0 ? pv / pr : NAN) +
             "× the reference's; main thread " + Num(mv) + " %) + X server " + Num(xv) +
             " %; reference " + Num(pr) + " % (main thread " + Num(mr) + " %) + " + Num(xr) +
             " %; context switches a byte " + Num(sw) + " (reference " + Num(swr) + ")";
  return row;
}

// Context switches a byte at a trickle: the program (all threads, then each thread by name)
// and the X server, beside the reference window's.
TRow SwitchRow(const std::string& metric, const TDisplayCost& v, const TDisplayCost& r) {
  const double sw = Summarize(v.switchesPerByte).median;
  const double swr = Summarize(r.switchesPerByte).median;
  const double xs = Summarize(v.serverSwitchesPerByte).median;
  const double xsr = Summarize(r.serverSwitchesPerByte).median;
  TRow row = ComparedRow(metric, "switches a byte", sw, Num(sw) + " a byte + " + Num(xs) + " in X",
                         swr, Num(swr) + " + " + Num(xsr) + " in X (bare window)",
                         "≤ 3.2 a byte in the program, ≤ 0.6 in the X server");
  row.met = !v.switchesPerByte.empty() && sw <= 3.2 && xs <= 0.6 ? 1 : 0;
  row.details = {{"x_server_switches_per_byte", xs}, {"reference_x_server_switches_per_byte", xsr}};
  std::string threads;
  for (const auto& [name, perByte] : v.threadSwitchesPerByte) {
    const double median = Summarize(perByte).median;
    if (median < 0.005)
      continue;
    row.details.emplace_back("thread " + name, median);
    threads += (threads.empty() ? "" : ", ") + name + " " + Num(median);
  }
  row.note = "by thread: " + threads;
  return row;
}

}  // namespace

void RunDisplay([[maybe_unused]] TBenchContext& ctx, [[maybe_unused]] TXSession& x,
                [[maybe_unused]] TReport& report) {
#if defined(KELMORA_BENCH_XCB)
  TPtyPair appPty;
  TPtyPair barePty;
  TDisplaySubject app{"program", -1, &appPty, {}, {}};
  TDisplaySubject bare{"bare window", -1, &barePty, {}, {}};
  std::string problem;
  app.pid = StartConnected(x.watch, x.xvfb.display(), BenchApp(), kAppTitle, ctx.connectButton,
                           appPty.slavePath(), problem)
                .pid;
  x.watch.Flush();
  const int64_t t0 = NowNs();
  bare.pid =
      Spawn({KELMORA_BARE_WINDOW, "--receive", barePty.slavePath()},
            {{"DISPLAY", x.xvfb.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}});
  if (!x.watch.WaitMapped(bare.pid, kBareTitle, t0 + 20000000000))
    problem += problem.empty() ? "reference window not mapped" : "; reference window not mapped";
  if (app.pid < 0 || !problem.empty()) {
    Kill(app.pid);
    Kill(bare.pid);
    report.Add(NotMeasuredRow("receive display, xcb", problem));
    return;
  }
  SleepNs(500000000);
  const int ms = ctx.options.phaseMs;
  // Interleaved, so that a slow spell of the machine reaches both alike.
  for (int run = 0; run < 3; ++run) {
    for (TDisplaySubject* s : {&app, &bare}) {
      MeasureOnce(*s, x.xvfb.pid(), kTrickleRate, ms, s->trickle);
      MeasureOnce(*s, x.xvfb.pid(), kLineRate, ms, s->line);
    }
  }
  Kill(app.pid);
  Kill(bare.pid);

  report.Add(CostRow("receive display, xcb, 100 B/s", app.trickle, bare.trickle, 3));
  report.Add(CostRow("receive display, xcb, 5,760 B/s", app.line, bare.line, 5));
  report.Add(SwitchRow("receive switches, xcb, 100 B/s", app.trickle, bare.trickle));

  std::fprintf(stderr, "display: lag...\n");
  for (const double rate : {kTrickleRate, kLineRate}) {
    const TLag lag = ProbeLag(x.xvfb.display(), rate, std::min(ms, 5000));
    TRow row = ComparedRow(
        std::string("display lag, xcb, ") + (rate == kLineRate ? "5,760" : "100") + " B/s", "ms",
        lag.p99,
        lag.n > 0 ? "p99 " + Num(lag.p99) + " ms, max " + Num(lag.max) + " ms" : "not measured", 16,
        "16 ms (one frame)", "p99 ≤ 16 ms from notification to paint");
    row.met = lag.n > 0 && lag.p99 <= 16 ? 1 : 0;
    row.details = {{"notifications", static_cast<double>(lag.n)},
                   {"median_ms", lag.median},
                   {"p99_ms", lag.p99},
                   {"max_ms", lag.max},
                   {"lbrx_paints_per_second", lag.paintsPerSecond}};
    row.note =
        "from the end of each notification's handling to the paint of lbrx that shows "
        "its byte (or a later one), in the real window under Xvfb; median " +
        Num(lag.median) + " ms, " + Num(lag.paintsPerSecond) + " paints of lbrx a second";
    report.Add(std::move(row));
  }
#endif
}
