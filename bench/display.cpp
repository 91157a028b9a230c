// The receive display's cost on a real display. Each spell starts one subject afresh under an
// Xvfb server of the bench's own, as a user starts it, lets it receive bytes from a
// pseudo-terminal for the phase's length, and stops it: the program (a copy with a full
// config.txt, connected by a click), CuteCom (the lightest common serial terminal), and a bare
// Qt window that shows every byte in a label and eight check boxes. Spells of the subjects
// take turns, so a slow moment of the machine reaches all alike, and every spell is kept, so a
// second mode shows instead of hiding in a median. The cost counted is the processor time of
// the subject plus that of the X server, which draws what the subject sends it. A probe started
// the same way measures how long after its notification a byte is painted.
#include <sys/ioctl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "constants.h"
#include "phases.h"
#include "ptypair.h"
#include "xsession.h"

namespace {

constexpr double kTrickleRate = 100;
constexpr double kMiddleRate = 960;

// What the device sends: bytes drawn at random, or text lines as a device's console prints
// them (63 printable bytes and a line feed), the commoner load.
enum class TLoad { Random, Text };
using TLoadRate = std::pair<TLoad, double>;

// Lines of 63 printable characters and a line feed, each line shifted by one from the last, so
// that neighbouring bytes differ as a console's text does.
class TTextLines {
 public:
  void Fill(unsigned char* out, size_t n) {
    for (size_t i = 0; i < n; ++i, ++column_) {
      if (column_ == 64) {
        column_ = 0;
        ++line_;
      }
      out[i] = column_ == 63 ? '\n' : static_cast<unsigned char>(0x21 + (line_ + column_) % 94);
    }
  }

 private:
  int line_ = 0;
  int column_ = 0;
};

// One spell of one subject: percentages of one core over the spell.
struct TSpell {
  double total = 0;  // subject and X server
  double subject = 0;
  double main = 0;  // the subject's main thread
  double server = 0;
  double switchesPerByte = 0;  // the subject's, all threads
  double serverSwitchesPerByte = 0;
  std::map<std::string, double> threadSwitchesPerByte;
};

std::vector<double> Field(const std::vector<TSpell>& spells, double TSpell::*field) {
  std::vector<double> v;
  for (const TSpell& s : spells)
    v.push_back(s.*field);
  return v;
}

#if defined(KELMORA_BENCH_XCB)
constexpr const char* kAppTitle = "Tavrel";
constexpr const char* kBareTitle = "Bare window";

struct TSubject {
  std::string name;
  // Starts the subject on `device`, its line open; its pid, or -1 with `problem` set.
  std::function<pid_t(const std::string& device, std::string& problem)> start;
  std::map<TLoadRate, std::vector<TSpell>> spells;
  std::string problem;
};

// Writes `rate` bytes a second for `ms` into `fd`: random bytes at a trickle one byte at a
// time on a fixed beat, each different from the last so that every byte changes what the
// display shows; at higher rates, and text at every rate, whatever the elapsed time allows.
uint64_t Feed(int fd, TLoad load, double rate, int ms) {
  if (load == TLoad::Text) {
    TTextLines text;
    return WriteAtRate(fd, rate, ms, [&text](unsigned char* out, size_t n) { text.Fill(out, n); });
  }
  if (rate > kTrickleRate) {
    TByteStream stream(0x5EED0D15);
    return WriteAtRate(fd, rate, ms, stream);
  }
  return WriteOnBeat(fd, static_cast<int64_t>(1e9 / rate), static_cast<int>(rate * ms / 1000));
}

// Opens the history of the connected program `pid` with Ctrl+H, as a user does; `pid`, or -1
// with `problem` set where no history window shows.
pid_t OpenHistory(const std::string& display, pid_t pid, std::string& problem) {
  const std::string xdotool = Which("xdotool");
  const TEnv xenv = {{"DISPLAY", display}};
  RunToEnd({xdotool, "key", "ctrl+h"}, xenv);
  // Its title starts with the program's name in every language.
  if (!PollUntil(
          [&] {
            return RunToEnd({xdotool, "search", "--onlyvisible", "--pid", std::to_string(pid),
                             "--name", "^Kelmora"},
                            xenv) == 0;
          },
          5000)) {
    problem = "no history window";
    Kill(pid);
    return -1;
  }
  return pid;
}

// One spell: `s` started afresh on a line of its own, fed at `rate` for `ms`, then stopped.
// False, with the subject's problem set, where it did not start or did not read what came.
bool MeasureOnce(TSubject& s, pid_t server, TLoad load, double rate, int ms,
                 std::vector<TSpell>& spells) {
  TPtyPair pty;
  const pid_t pid = s.start(pty.slavePath(), s.problem);
  if (pid < 0)
    return false;
  SleepNs(500000000);  // its first paints and whatever it does once after connecting
  const int64_t p0 = PidCpuNs(pid);
  const int64_t m0 = PidCpuNs(pid, true);
  const int64_t x0 = PidCpuNs(server);
  const auto c0 = ThreadCtxSwitches(pid);
  const TCtxSwitches xc0 = PidCtxSwitches(server);
  const int64_t t0 = NowNs();
  const uint64_t bytes = Feed(pty.master(), load, rate, ms);
  SleepNs(100000000);  // the last byte's paint
  const int64_t t1 = NowNs();
  const int64_t p1 = PidCpuNs(pid);
  const int64_t m1 = PidCpuNs(pid, true);
  const int64_t x1 = PidCpuNs(server);
  const auto c1 = ThreadCtxSwitches(pid);
  const TCtxSwitches xc1 = PidCtxSwitches(server);
  // What the subject left unread on its line: a subject that does not read costs nothing.
  int unread = 0;
  ioctl(pty.slave(), FIONREAD, &unread);
  Kill(pid);
  if (unread > 0) {
    s.problem = std::to_string(unread) + " bytes left unread";
    return false;
  }
  TSpell spell;
  spell.subject = PercentOf(p1 - p0, t1 - t0);
  spell.main = PercentOf(m1 - m0, t1 - t0);
  spell.server = PercentOf(x1 - x0, t1 - t0);
  spell.total = spell.subject + spell.server;
  const auto perByte = [bytes](const TCtxSwitches& a, const TCtxSwitches& b) {
    const uint64_t n = (b.voluntary - a.voluntary) + (b.involuntary - a.involuntary);
    return bytes > 0 ? static_cast<double>(n) / static_cast<double>(bytes) : 0;
  };
  for (const auto& [name, after] : c1) {
    const auto before = c0.find(name);
    const double n = perByte(before != c0.end() ? before->second : TCtxSwitches{}, after);
    spell.threadSwitchesPerByte[name] = n;
    spell.switchesPerByte += n;
  }
  spell.serverSwitchesPerByte = perByte(xc0, xc1);
  spells.push_back(spell);
  std::fprintf(stderr,
               "display: %s, %s at %.0f B/s, spell %zu: %.2f %% (subject %.2f, main thread "
               "%.2f, X %.2f); %.2f switches a byte\n",
               s.name.c_str(), load == TLoad::Text ? "text" : "random", rate, spells.size(),
               spell.total, spell.subject, spell.main, spell.server, spell.switchesPerByte);
  return true;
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
           XcbEnv(display));
  std::ifstream in(path);
  in >> lag.n >> lag.median >> lag.p99 >> lag.max >> lag.paintsPerSecond;
  unlink(path);
  return lag;
}

void AddLagRow(TReport& report, const std::string& display, double rate, int ms) {
  const TLag lag = ProbeLag(display, rate, ms);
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
      "from the end of each notification's handling to the paint of lbrx that shows its byte "
      "(or a later one), in the real window under Xvfb; median " +
      Num(lag.median) + " ms, " + Num(lag.paintsPerSecond) + " paints of lbrx a second";
  report.Add(std::move(row));
}
#endif

// "4.1 % (3.9–4.4)": the median spell, then the lightest and the heaviest.
std::string SpellRange(const std::vector<TSpell>& spells) {
  const TStats s = Summarize(Field(spells, &TSpell::total));
  return s.n == 0 ? "not measured" : Num(s.median) + " % (" + Num(s.min) + "–" + Num(s.max) + ")";
}

// Every spell's total, in the order measured: "4.1 4.3 3.9".
std::string SpellList(const std::vector<TSpell>& spells) {
  std::string text;
  for (const TSpell& s : spells)
    text += (text.empty() ? "" : " ") + Num(s.total);
  return text.empty() ? "none" : text;
}

// The program's spells against the peer's spells of the same turns: met where every spell of
// the program costs no more than the peer's spell beside it (or, with no peer, no more than
// `fallbackRatio` times the bare window's).
TRow CostRow(const std::string& metric, const std::vector<TSpell>& v,
             const std::vector<TSpell>& peer, const std::string& peerName,
             const std::vector<TSpell>& bare, double fallbackRatio) {
  const bool havePeer = !peer.empty();
  const std::vector<TSpell>& ref = havePeer ? peer : bare;
  const double factor = havePeer ? 1.0 : fallbackRatio;
  const TStats sv = Summarize(Field(v, &TSpell::total));
  const TStats sr = Summarize(Field(ref, &TSpell::total));
  const std::string refName = havePeer ? peerName : "bare window";
  TRow row = ComparedRow(
      metric, "% of a core", sv.median, SpellRange(v), sr.median,
      SpellRange(ref) + " (" + refName + ")",
      havePeer ? "every spell ≤ " + peerName + "'s spell of its turn"
               : "every spell ≤ " + Num(fallbackRatio) + "× the bare window's of its turn");
  bool met = !v.empty() && v.size() == ref.size();
  double worst = 0;
  for (size_t i = 0; i < std::min(v.size(), ref.size()); ++i) {
    met = met && v[i].total <= factor * ref[i].total;
    if (ref[i].total > 0)
      worst = std::max(worst, v[i].total / ref[i].total);
  }
  row.met = met ? 1 : 0;
  const auto median = [](const std::vector<TSpell>& s, double TSpell::*f) {
    return Summarize(Field(s, f)).median;
  };
  row.details = {{"spells", static_cast<double>(sv.n)},
                 {"min_percent", sv.min},
                 {"max_percent", sv.max},
                 {"program_percent", median(v, &TSpell::subject)},
                 {"x_server_percent", median(v, &TSpell::server)},
                 {"main_thread_percent", median(v, &TSpell::main)},
                 {"reference_min_percent", sr.min},
                 {"reference_max_percent", sr.max},
                 {"bare_window_percent", median(bare, &TSpell::total)},
                 {"worst_spell_ratio", worst},
                 {"context_switches_per_byte", median(v, &TSpell::switchesPerByte)}};
  for (size_t i = 0; i < v.size(); ++i)
    row.details.emplace_back("spell " + std::to_string(i + 1) + " percent", v[i].total);
  row.note = "every spell, program + X server: " + SpellList(v) + "; " + refName + ": " +
             SpellList(ref) + (havePeer ? "; bare window: " + SpellList(bare) : "") +
             "; program alone " + Num(median(v, &TSpell::subject)) + " % (main thread " +
             Num(median(v, &TSpell::main)) + " %), X server " + Num(median(v, &TSpell::server)) +
             " %; worst spell " + Num(worst) + "× its turn's " + refName;
  return row;
}

// Context switches a byte at a trickle: the program (all threads, then each thread by name)
// and the X server, beside the bare window's.
TRow SwitchRow(const std::string& metric, const std::vector<TSpell>& v,
               const std::vector<TSpell>& r) {
  const double sw = Summarize(Field(v, &TSpell::switchesPerByte)).median;
  const double swr = Summarize(Field(r, &TSpell::switchesPerByte)).median;
  const double xs = Summarize(Field(v, &TSpell::serverSwitchesPerByte)).median;
  const double xsr = Summarize(Field(r, &TSpell::serverSwitchesPerByte)).median;
  TRow row = ComparedRow(metric, "switches a byte", sw, Num(sw) + " a byte + " + Num(xs) + " in X",
                         swr, Num(swr) + " + " + Num(xsr) + " in X (bare window)",
                         "≤ 3.2 a byte in the program, ≤ 0.6 in the X server");
  row.met = !v.empty() && sw <= 3.2 && xs <= 0.6 ? 1 : 0;
  row.details = {{"x_server_switches_per_byte", xs}, {"reference_x_server_switches_per_byte", xsr}};
  std::map<std::string, std::vector<double>> byThread;
  for (const TSpell& s : v) {
    for (const auto& [name, n] : s.threadSwitchesPerByte)
      byThread[name].push_back(n);
  }
  std::string threads;
  for (const auto& [name, perByte] : byThread) {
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
  QTemporaryDir root;
  const std::string display = x.xvfb.display();
  const std::string app = PlaceCopy(root.path().toStdString(), "program",
                                    [](const std::string& p) { WriteText(p, NormalConfig()); });
  TSubject program{"program",
                   [&](const std::string& device, std::string& problem) {
                     return StartConnected(x.watch, display, app, kAppTitle, ctx.connectButton,
                                           device, problem)
                         .pid;
                   },
                   {},
                   {}};
  // An earlier build of the program, when KELMORA_BENCH_BEFORE names one, measured in the same
  // turns, so that a change is seen against what it replaces in one run.
  const char* beforeExe = std::getenv("KELMORA_BENCH_BEFORE");
  bool beforeWorks = beforeExe != nullptr && *beforeExe != '\0';
  const std::string beforeApp =
      beforeWorks ? PlaceCopy(
                        root.path().toStdString(), "earlier",
                        [](const std::string& p) { WriteText(p, NormalConfig()); }, beforeExe)
                  : std::string();
  TSubject before{"earlier build",
                  [&](const std::string& device, std::string& problem) {
                    return StartConnected(x.watch, display, beforeApp, kAppTitle, ctx.connectButton,
                                          device, problem)
                        .pid;
                  },
                  {},
                  {}};
  // The same program with its history window opened by Ctrl+H once it is connected.
  TSubject history{"program, history open",
                   [&](const std::string& device, std::string& problem) {
                     const pid_t pid = StartConnected(x.watch, display, app, kAppTitle,
                                                      ctx.connectButton, device, problem)
                                           .pid;
                     return pid < 0 ? pid : OpenHistory(display, pid, problem);
                   },
                   {},
                   {}};
  TSubject cutecom{"CuteCom",
                   [&](const std::string& device, std::string& problem) {
                     return StartCuteCom(x.watch, display, root.path().toStdString() + "/home",
                                         device, problem);
                   },
                   {},
                   {}};
  TSubject bare{
      "bare window",
      [&](const std::string& device, std::string& problem) {
        x.watch.Flush();
        const int64_t t0 = NowNs();
        const pid_t pid = Spawn({KELMORA_BARE_WINDOW, "--receive", device}, XcbEnv(display));
        if (!x.watch.WaitMapped(pid, kBareTitle, t0 + 20000000000) ||
            !PollUntil([&] { return HoldsOpen(pid, device); }, 2000)) {
          problem = "reference window not mapped";
          Kill(pid);
          return pid_t{-1};
        }
        return pid;
      },
      {},
      {}};

  // Spells take turns; a subject that fails once is dropped from later turns, and its rows say
  // why. The program's failure ends the phase.
  const int ms = ctx.options.phaseMs;
  const int trickleTurns = ctx.options.quick ? 2 : 5;
  const int turns = ctx.options.quick ? 1 : 3;
  // The bare window is the reference where CuteCom fails; it is measured on random bytes only.
  const std::vector<std::pair<TLoadRate, int>> plan = {
      {{TLoad::Random, kTrickleRate}, trickleTurns}, {{TLoad::Random, kMiddleRate}, turns},
      {{TLoad::Random, kLineRate}, turns},           {{TLoad::Text, kTrickleRate}, turns},
      {{TLoad::Text, kMiddleRate}, turns},           {{TLoad::Text, kLineRate}, turns}};
  bool cutecomWorks = true;
  const bool closed = ctx.options.Wanted("display");
  const bool open = ctx.options.Wanted("historydisplay");
  for (const auto& [loadRate, count] : plan) {
    const auto [load, rate] = loadRate;
    for (int turn = 0; turn < count; ++turn) {
      for (TSubject* s : {&program, &before, &history, &cutecom, &bare}) {
        if ((s == &cutecom && !cutecomWorks) || (s == &before && (!beforeWorks || !closed)) ||
            (s == &bare && (load == TLoad::Text || !closed)) || (s == &program && !closed) ||
            (s == &history && !open))
          continue;
        if (!MeasureOnce(*s, x.xvfb.pid(), load, rate, ms, s->spells[loadRate])) {
          std::fprintf(stderr, "display: %s: %s\n", s->name.c_str(), s->problem.c_str());
          if (s == &before) {
            beforeWorks = false;
          } else if (s == &cutecom) {
            cutecomWorks = false;
            cutecom.spells.clear();
          } else {
            report.Add(NotMeasuredRow("receive display, xcb", s->name + ": " + s->problem));
            return;
          }
        }
      }
    }
  }

  for (const auto& [loadRate, count] : plan) {
    const auto [load, rate] = loadRate;
    const std::string rateText = rate == kLineRate ? "5,760" : rate == kMiddleRate ? "960" : "100";
    const std::string what = load == TLoad::Text ? "text lines, " : "";
    for (TSubject* s : {&program, &before, &history}) {
      if (s->spells[loadRate].empty())
        continue;
      // Text rows fall back to the random rows' bare window, of the same rate. With the
      // history open the target is CuteCom's own cost, spell by spell.
      TRow row =
          CostRow("receive display, xcb, " + std::string(s == &history ? "history open, " : "") +
                      what + rateText + " B/s" + (s == &before ? ", earlier build" : ""),
                  s->spells[loadRate], cutecom.spells[loadRate], "CuteCom",
                  bare.spells[{TLoad::Random, rate}], rate == kTrickleRate ? 0.3 : 0.5);
      if (!cutecomWorks)
        row.note += "; CuteCom not measured: " + cutecom.problem;
      report.Add(std::move(row));
    }
  }
  if (!closed)
    return;
  report.Add(SwitchRow("receive switches, xcb, 100 B/s",
                       program.spells[{TLoad::Random, kTrickleRate}],
                       bare.spells[{TLoad::Random, kTrickleRate}]));

  std::fprintf(stderr, "display: lag...\n");
  for (const double rate : {kTrickleRate, kLineRate})
    AddLagRow(report, display, rate, std::min(ms, 5000));
#endif
}
