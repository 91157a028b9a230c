// Programs started under an X server of the bench's own: starting and stopping them, an Xvfb
// server on a free display, a watch for their windows being mapped, and a program connected to
// a pseudo-terminal by a click on its connect button, as a user connects it.
#pragma once

#include <sys/types.h>

#include <QPoint>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#if defined(KELMORA_BENCH_XCB)
#include <xcb/xcb.h>
#endif

#include "benchutil.h"
#include "report.h"

using TEnv = std::map<std::string, std::string>;

// The environment that puts a Qt program on `display` through its xcb platform.
TEnv XcbEnv(const std::string& display);

// The program the bench starts: this build's, or the one $KELMORA_BENCH_APP names (another
// build, to set two commits side by side in one run).
std::string BenchApp();

// 160 ordinary values: each push button's caption and command, then each toggle button's up
// caption, up command, down caption and down command.
std::string NormalConfig();
void WriteText(const std::string& path, const std::string& text);
// A copy of the program in a folder `name` under `root`, with the config.txt `writeConfig`
// writes beside it (the program reads it from beside its executable); the copy's path. The
// program copied is `source`, the bench's own unless told.
std::string PlaceCopy(const std::string& root, const std::string& name,
                      const std::function<void(const std::string&)>& writeConfig,
                      const std::string& source = BenchApp());

// Starts `argv` with the bench's environment changed by `env` (an empty value removes the
// variable), its output discarded; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const TEnv& env);
void Kill(pid_t pid);
// Starts `argv` and waits for it; its exit status, or -1.
int RunToEnd(const std::vector<std::string>& argv, const TEnv& env);
// The full path of the program `name` in the usual folders; empty if none.
std::string Which(const std::string& name);
// True once `pid` holds the device `path` open.
bool HoldsOpen(pid_t pid, const std::string& path);

// Processor time (user and system) that `pid` has used so far, all its threads, in ns; with
// `mainThreadOnly`, only its main thread's.
int64_t PidCpuNs(pid_t pid, bool mainThreadOnly = false);
// Voluntary and involuntary context switches of all threads of `pid` so far.
struct TCtxSwitches {
  uint64_t voluntary = 0;
  uint64_t involuntary = 0;
};
TCtxSwitches PidCtxSwitches(pid_t pid);
// The same, apart for each thread name of `pid` (threads of one name added up).
std::map<std::string, TCtxSwitches> ThreadCtxSwitches(pid_t pid);

// An Xvfb server on the first free display, for the life of this object.
class TXvfb {
 public:
  bool Start();
  ~TXvfb();
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

#if defined(KELMORA_BENCH_XCB)
// Watches the server for top-level windows being mapped.
class TMapWatch {
 public:
  bool Open(const std::string& display);
  ~TMapWatch();

  struct TMapped {
    uint32_t window = 0;
    int64_t ns = 0;
  };
  // The first window of `pid` titled `title` mapped before `deadlineNs`.
  std::optional<TMapped> WaitMapped(pid_t pid, const std::string& title, int64_t deadlineNs);
  // A viewable top-level window of `pid` titled `title`, found by walking the tree; 0 if none.
  uint32_t FindViewable(pid_t pid, const std::string& title);
  uint32_t WaitViewable(pid_t pid, const std::string& title, int timeoutMs);
  // Drops the events seen so far.
  void Flush();

 private:
  // The value of `window`'s property `atom`, at most `words` 32-bit words of it.
  std::string Property(uint32_t window, uint32_t atom, uint32_t type, uint32_t words);
  pid_t PidOf(uint32_t window);
  std::string TitleOf(uint32_t window);

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  uint32_t pidAtom_ = 0;
};

// Starts `exe` under `display` with COM1 on `device`, clicks its connect button at `button`
// (relative to the window titled `title`) and dismisses the "Connected" box with the Return
// key. The pid of the connected program, or -1 with `problem` set. `box` tells whether the box
// was seen and dismissed.
struct TConnected {
  pid_t pid = -1;
  bool boxSeen = false;
  bool boxDismissed = false;
};
TConnected StartConnected(TMapWatch& watch, const std::string& display, const std::string& exe,
                          const std::string& title, QPoint button, const std::string& device,
                          std::string& problem);

// Starts CuteCom, the lightest of the common serial terminals, with `home` as its home and one
// session on `device`, and opens the line with its Alt+O as a user would. Its pid, or -1 with
// `problem` set.
pid_t StartCuteCom(TMapWatch& watch, const std::string& display, const std::string& home,
                   const std::string& device, std::string& problem);
#endif

// An Xvfb server of the bench's own and a watch on it for windows being mapped.
class TXSession {
 public:
  // Starts both and says so under the name of `phase`; where the bench cannot (built without
  // xcb headers, or no server starts), adds a row for `metric` that says why and returns false.
  bool Start(const char* phase, const std::string& metric, TReport& report);
#if defined(KELMORA_BENCH_XCB)
  TXvfb xvfb;
  TMapWatch watch;
#endif
};
