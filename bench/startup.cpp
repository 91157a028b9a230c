// Start-up and memory, measured on programs this bench starts under an Xvfb server of its own:
// the time from starting the process until its main window is mapped, seen as the server's
// MapNotify, and the peak resident memory (VmHWM). The reference is a bare Qt Widgets window
// built the same way. The program is started from a copy in a temp dir, because it reads
// config.txt beside its executable; hostile config files show that neither figure grows with
// the file.
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "controlcounts.h"
#include "phases.h"
#include "ptypair.h"
#include "xsession.h"

namespace {

#if defined(KELMORA_BENCH_XCB)
// One program to start: its executable, the title of its main window, and its environment.
struct TSubject {
  std::string name;
  std::string path;
  std::string title;
  std::vector<std::string> args;
  std::vector<double> startMs;
  std::vector<double> peakMb;
  int failures = 0;
};

constexpr const char* kAppTitle = "Tavrel";
constexpr const char* kBareTitle = "Bare window";
constexpr int kSettleMs = 300;

// Starts `s` once: time until its window is mapped and peak memory a moment later.
void StartOnce(TMapWatch& watch, const std::string& display, TSubject& s) {
  watch.Flush();
  const int64_t t0 = NowNs();
  std::vector<std::string> argv = {s.path};
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  TEnv env = XcbEnv(display);
  env["KELMORA_COM1"] = "";
  const pid_t pid = Spawn(argv, env);
  const auto mapped = watch.WaitMapped(pid, s.title, t0 + 20000000000);
  if (!mapped) {
    ++s.failures;
    Kill(pid);
    return;
  }
  s.startMs.push_back(static_cast<double>(mapped->ns - t0) / 1e6);
  SleepNs(int64_t{kSettleMs} * 1000000);
  s.peakMb.push_back(static_cast<double>(PeakRssKb(pid)) / 1024);
  Kill(pid);
}

TRow StartRow(const std::string& metric, const TSubject& s, const TSubject& ref, double maxRatio,
              const std::string& target) {
  const TStats v = Summarize(s.startMs);
  const TStats r = Summarize(ref.startMs);
  TRow row = ComparedRow(metric, "ms", v.median, v.n > 0 ? Num(v.median) + " ms" : "no window",
                         r.median, Num(r.median) + " ms (" + ref.name + ")", target);
  row.met = v.n > 0 && r.n > 0 && row.ratio <= maxRatio ? 1 : 0;
  row.details = {{"runs", static_cast<double>(v.n)},
                 {"failures", static_cast<double>(s.failures)},
                 {"min_ms", v.min},
                 {"max_ms", v.max},
                 {"reference_min_ms", r.min},
                 {"reference_max_ms", r.max}};
  return row;
}

TRow MemoryRow(const std::string& metric, double value, const std::string& valueNote, double ref,
               const std::string& refName, const std::string& target, bool met) {
  TRow row =
      ComparedRow(metric, "MB", value, value > 0 ? Num(value) + " MB" + valueNote : "not measured",
                  ref, Num(ref) + " MB (" + refName + ")", target);
  row.met = value > 0 && met ? 1 : 0;
  return row;
}

// Peak memory of the program while connected: the connect button clicked through the X
// server, the "Connected" box dismissed, then a second of bytes received and shown.
double ConnectedPeakMb(TMapWatch& watch, const std::string& display, const std::string& exe,
                       QPoint button, std::string& problem) {
  TPtyPair pty;
  const TConnected c =
      StartConnected(watch, display, exe, kAppTitle, button, pty.slavePath(), problem);
  if (c.pid < 0)
    return 0;
  WriteOnBeat(pty.master(), 2000000, 500);
  SleepNs(int64_t{kSettleMs} * 1000000);
  const double mb = static_cast<double>(PeakRssKb(c.pid)) / 1024;
  if (!c.boxSeen)
    problem = "no Connected box seen";
  else if (!c.boxDismissed)
    problem = "the Connected box stayed open";
  Kill(c.pid);
  return mb;
}
#endif

}  // namespace

void RunStartup([[maybe_unused]] TBenchContext& ctx, [[maybe_unused]] TXSession& x,
                [[maybe_unused]] TReport& report) {
#if defined(KELMORA_BENCH_XCB)
  QTemporaryDir root;
  TSubject bare{"bare window", KELMORA_BARE_WINDOW, kBareTitle, {}, {}, {}, 0};
  TSubject labelled{
      "bare window with a label", KELMORA_BARE_WINDOW, kBareTitle, {"--label"}, {}, {}, 0};
  TSubject frame{"same first frame", KELMORA_BARE_WINDOW, kBareTitle, {"--first-frame"}, {}, {}, 0};
  TSubject normal{"normal config", "", kAppTitle, {}, {}, {}, 0};
  TSubject sparse{"1 GiB sparse", "", kAppTitle, {}, {}, {}, 0};
  TSubject longLine{"10 MB line", "", kAppTitle, {}, {}, {}, 0};
  TSubject noise{"binary noise", "", kAppTitle, {}, {}, {}, 0};
  normal.path = PlaceCopy(root.path().toStdString(), "normal",
                          [](const std::string& p) { WriteText(p, NormalConfig()); });
  sparse.path = PlaceCopy(root.path().toStdString(), "sparse", [](const std::string& p) {
    WriteText(p, "");
    std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
  });
  longLine.path = PlaceCopy(root.path().toStdString(), "longline", [](const std::string& p) {
    WriteText(p, std::string(10 * 1024 * 1024, 'x') + "\n" + NormalConfig());
  });
  noise.path = PlaceCopy(root.path().toStdString(), "noise", [](const std::string& p) {
    std::string bytes(1024 * 1024, '\0');
    TByteStream stream(0x5EED0003);
    stream.Fill(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    WriteText(p, bytes);
  });

  // Interleaved runs, after one of each to warm the caches, so that a slow spell of the
  // machine reaches every subject alike.
  std::vector<TSubject*> subjects = {&bare, &labelled, &frame, &normal, &sparse, &longLine, &noise};
  for (int run = 0; run <= ctx.options.startupRuns; ++run) {
    std::fprintf(stderr, "startup: run %d of %d\n", run, ctx.options.startupRuns);
    for (TSubject* s : subjects) {
      TSubject scratch = *s;
      StartOnce(x.watch, x.xvfb.display(), run == 0 ? scratch : *s);
      SleepNs(100000000);
    }
  }

  // The reference shows what the program's first frame shows, built plainly; the time beyond
  // it is what the program does before that frame and what the frame does not show.
  TRow start = StartRow("start-up", normal, frame, 1.25, "≤ 1.25× ref");
  const double emptyMs = Summarize(bare.startMs).median;
  const double labelledMs = Summarize(labelled.startMs).median;
  start.details.push_back({"labelled_bare_window_ms", labelledMs});
  start.details.push_back({"empty_bare_window_ms", emptyMs});
  start.note =
      "process start to the main window's MapNotify, against a plain Qt window with the "
      "same first frame (the same buttons, labels, bit boxes and page tabs); an empty "
      "window takes " +
      Num(emptyMs) + " ms, one with a label (and so the fonts) " + Num(labelledMs) + " ms";
  report.Add(start);
  for (TSubject* s : {&sparse, &longLine, &noise}) {
    report.Add(StartRow("start-up, config.txt " + s->name, *s, normal, 1.25,
                        "≤ 1.25× normal config (no growth)"));
  }

  // Memory: the program connected against the bare window, then each hostile file's peak
  // against the normal file's (both just after start-up).
  std::fprintf(stderr, "startup: memory while connected...\n");
  std::vector<double> connected;
  std::string problem;
  for (int run = 0; run < std::max(1, std::min(3, ctx.options.startupRuns)); ++run) {
    const double mb =
        ConnectedPeakMb(x.watch, x.xvfb.display(), normal.path, ctx.connectButton, problem);
    if (mb > 0)
      connected.push_back(mb);
  }
  const double bareMb = Summarize(bare.peakMb).median;
  const double normalMb = Summarize(normal.peakMb).median;
  const double connectedMb = Summarize(connected).median;
  TRow mem = MemoryRow("memory", connectedMb, " (connected)", bareMb, "bare window", "≤ 1.5× ref",
                       connectedMb <= 1.5 * bareMb);
  const double labelledMb = Summarize(labelled.peakMb).median;
  mem.details = {{"peak_mb_connected", connectedMb},
                 {"labelled_bare_window_mb", labelledMb},
                 {"same_first_frame_mb", Summarize(frame.peakMb).median},
                 {"peak_mb_after_startup", normalMb},
                 {"runs", static_cast<double>(connected.size())}};
  mem.note =
      "peak RSS (VmHWM) connected, after 500 bytes received and shown; just after "
      "start-up " +
      Num(normalMb) + " MB; a bare window with one label " + Num(labelledMb) + " MB" +
      (problem.empty() ? "" : "; " + problem);
  report.Add(mem);
  for (TSubject* s : {&sparse, &longLine, &noise}) {
    const double mb = Summarize(s->peakMb).median;
    report.Add(MemoryRow("memory, config.txt " + s->name, mb, "", normalMb, "normal config",
                         "≤ normal + 2 MB (no growth)", mb <= normalMb + 2));
  }
#endif
}
