// The benchmark's phases. Each measures one group of metrics in the running bench process (or,
// for start-up and memory, in programs it starts under Xvfb) and adds its rows to the report.
#pragma once

#include <QPoint>
#include <string>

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
// A long flood with the history window open and the log on: the rate, memory, clicks, the
// history's lag and the log's content; then the idle window's wake-ups with the history open.
void RunHistoryFlood(TBenchContext& ctx, TReport& report);
// The phases on an X server of the bench's own, `x`, started afresh for each.
// The receive display's cost on a real display (the program and the X server under Xvfb)
// against a bare Qt window, and its lag from notification to paint.
void RunDisplay(TBenchContext& ctx, TXSession& x, TReport& report);
// Start-up and memory of the program against a bare Qt Widgets window, and with hostile
// config files.
void RunStartup(TBenchContext& ctx, TXSession& x, TReport& report);
