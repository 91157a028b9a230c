// kelmora-bench: measures click to wire, wire to display, sustained receive, idle and trickle
// cost, responsiveness under a flood, a blocked send, start-up and memory, each against a
// reference measured in the same run. Prints one table and writes it as JSON; never fails on a
// figure.
//
//   kelmora-bench [--json PATH] [--quick] [--only PHASE,...]
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "application.h"
#include "benchform.h"
#include "phases.h"
#include "xsession.h"

namespace {
void Usage() {
  std::fprintf(stderr,
               "usage: kelmora-bench [--json PATH] [--quick] [--only PHASE,...]\n"
               "  --quick  500 latency samples, 2 s phases, 3 start-up runs: a smoke test\n"
               "  --only   some of latency, receive, idle, trickle, flood, blocked,\n"
               "           historyflood, display, historydisplay, startup\n");
}

// Runs `phase` on an X server of its own, started for it and stopped after it; where none can
// be started, `metric`'s row says why.
void OnOwnXServer(void (*phase)(TBenchContext&, TXSession&, TReport&), const char* name,
                  const std::string& metric, TBenchContext& ctx, TReport& report) {
  TXSession x;
  if (x.Start(name, metric, report))
    phase(ctx, x, report);
}
}  // namespace

bool TBenchOptions::Wanted(const char* phase) const {
  return only.empty() ||
         ("," + only + ",").find(std::string(",") + phase + ",") != std::string::npos;
}

int main(int argc, char** argv) {
  // The in-process window needs no display; the start-up phase starts its own X server.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication app(argc, argv);
  app.SetTitle(QStringLiteral("Kelmora"));

  TBenchOptions options;
  std::string jsonPath;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--json" && i + 1 < args.size()) {
      jsonPath = args[++i].toStdString();
    } else if (a == "--quick") {
      options.quick = true;
      options.latencySamples = 500;
      options.phaseMs = 2000;
      options.startupRuns = 3;
    } else if (a == "--only" && i + 1 < args.size()) {
      options.only = args[++i].toStdString();
    } else {
      Usage();
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }

  TBenchWindow window;
  TBenchForm& form = window.form();
  RunEventsFor(200);

  TBenchContext ctx;
  ctx.options = options;
  ctx.pty = &window.pty();
  ctx.form = &form;
  ctx.connectButton = form.btconnect->mapTo(&form, form.btconnect->rect().center());

  TReport report;
  if (options.Wanted("latency"))
    RunLatency(ctx, report);
  RunLoad(ctx, report);
  if (options.Wanted("historyflood"))
    RunHistoryFlood(ctx, report);
  if (options.Wanted("display") || options.Wanted("historydisplay"))
    OnOwnXServer(RunDisplay, "display", "receive display, xcb", ctx, report);
  if (options.Wanted("startup"))
    OnOwnXServer(RunStartup, "startup", "start-up", ctx, report);
  form.Disconnect();

  std::printf("Kelmora benchmark%s: medians, references measured in the same run\n",
              options.quick ? " (quick)" : "");
  report.Print(stdout);
  std::fflush(stdout);
  if (!jsonPath.empty() && !report.WriteJson(jsonPath, options.quick))
    std::fprintf(stderr, "cannot write %s\n", jsonPath.c_str());
  return 0;
}
