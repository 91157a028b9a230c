// Start-up and memory, measured on programs this bench starts under an Xvfb server of its own:
// the time from starting the process until its main window is mapped, seen as the server's
// MapNotify, and the peak resident memory (VmHWM). The reference is a bare Qt Widgets window
// built the same way. The program is started from a copy in a temp dir, because it reads
// config.txt beside its executable; hostile config files show that neither figure grows with
// the file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "phases.h"
#include "ptypair.h"

#if defined(KELMORA_BENCH_XCB)
#include <xcb/xcb.h>
#endif

extern char** environ;

namespace {

using TEnv = std::map<std::string, std::string>;

// Starts `argv` with the bench's environment changed by `env` (an empty value removes the
// variable), its output discarded; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const TEnv& env) {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0)
      envText.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (!value.empty())
      envText.push_back(key + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& s : envText)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args)
    argp.push_back(s.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void Kill(pid_t pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int RunToEnd(const std::vector<std::string>& argv, const TEnv& env) {
  const pid_t pid = Spawn(argv, env);
  if (pid < 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

std::string Which(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (Executable(path))
      return path;
  }
  return {};
}

// An Xvfb server on the first free display, for the life of this object.
class TXvfb {
 public:
  bool Start() {
    const std::string xvfb = Which("Xvfb");
    if (xvfb.empty())
      return false;
    int fds[2];
    if (pipe(fds) != 0)
      return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pid_ = Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp"},
                 {});
    close(fds[1]);
    std::string number;
    const int64_t deadline = NowNs() + 10000000000;
    while (NowNs() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n')
        break;
      number += c;
    }
    close(fds[0]);
    if (number.empty())
      return false;
    display_ = ":" + number;
    return true;
  }
  ~TXvfb() { Kill(pid_); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

#if defined(KELMORA_BENCH_XCB)
// Watches the server for top-level windows being mapped.
class TMapWatch {
 public:
  bool Open(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (c_ == nullptr || xcb_connection_has_error(c_) != 0)
      return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom == nullptr)
      return false;
    pidAtom_ = atom->atom;
    std::free(atom);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    return true;
  }
  ~TMapWatch() {
    if (c_ != nullptr)
      xcb_disconnect(c_);
  }

  struct TMapped {
    uint32_t window = 0;
    int64_t ns = 0;
  };
  // The first window of `pid` titled `title` mapped before `deadlineNs`.
  std::optional<TMapped> WaitMapped(pid_t pid, const std::string& title, int64_t deadlineNs) {
    for (;;) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (ev == nullptr) {
        const int64_t left = deadlineNs - NowNs();
        if (left <= 0 || xcb_connection_has_error(c_) != 0)
          return std::nullopt;
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left / 1000000 + 1));
        continue;
      }
      const int64_t t = NowNs();
      const bool mapped = (ev->response_type & 0x7F) == XCB_MAP_NOTIFY;
      const uint32_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(ev)->window : 0;
      std::free(ev);
      if (mapped && PidOf(window) == pid && TitleOf(window) == title)
        return TMapped{window, t};
    }
  }

  // A viewable top-level window of `pid` titled `title`, found by walking the tree; 0 if none.
  uint32_t FindViewable(pid_t pid, const std::string& title) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (tree == nullptr)
      return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    uint32_t found = 0;
    for (int i = 0; i < n && found == 0; ++i) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (viewable && PidOf(children[i]) == pid && TitleOf(children[i]) == title)
        found = children[i];
    }
    std::free(tree);
    return found;
  }
  uint32_t WaitViewable(pid_t pid, const std::string& title, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      if (const uint32_t w = FindViewable(pid, title))
        return w;
      SleepNs(20000000);
    }
    return 0;
  }

  // Drops the events seen so far.
  void Flush() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_))
      std::free(ev);
  }

 private:
  pid_t PidOf(uint32_t window) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = -1;
    if (r != nullptr && xcb_get_property_value_length(r) == 4)
      pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(r)));
    std::free(r);
    return pid;
  }
  std::string TitleOf(uint32_t window) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    std::string title;
    if (r != nullptr) {
      title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<size_t>(xcb_get_property_value_length(r)));
    }
    std::free(r);
    return title;
  }

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  uint32_t pidAtom_ = 0;
};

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
  const pid_t pid = Spawn(argv, {{"DISPLAY", display},
                                 {"QT_QPA_PLATFORM", "xcb"},
                                 {"KELMORA_COM1", ""},
                                 {"WAYLAND_DISPLAY", ""}});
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

// 160 ordinary values: each push button's caption and command, then each toggle button's up
// caption, up command, down caption and down command.
std::string NormalConfig() {
  std::string text;
  for (int i = 1; i <= 20; ++i)
    text += "Button " + std::to_string(i) + "\n" + std::to_string(i) + "\n";
  for (int j = 1; j <= 30; ++j) {
    text += "Up " + std::to_string(j) + "\n" + std::to_string(j) + "\n";
    text += "Down " + std::to_string(j) + "\n" + std::to_string(j + 100) + "\n";
  }
  return text;
}

// A copy of the program in a dir of its own, with `config` as its config.txt.
std::string PlaceCopy(const QTemporaryDir& root, const std::string& name,
                      const std::function<void(const std::string&)>& writeConfig) {
  const std::filesystem::path dir = std::filesystem::path(root.path().toStdString()) / name;
  std::filesystem::create_directories(dir);
  const std::filesystem::path exe = dir / "kelmora";
  std::filesystem::copy_file(KELMORA_APP, exe, std::filesystem::copy_options::overwrite_existing);
  writeConfig((dir / "config.txt").string());
  return exe.string();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TRow StartRow(const std::string& metric, const TSubject& s, const TSubject& ref, double maxRatio,
              const std::string& target) {
  const TStats v = Summarize(s.startMs);
  const TStats r = Summarize(ref.startMs);
  TRow row;
  row.metric = metric;
  row.unit = "ms";
  row.value = v.median;
  row.reference = r.median;
  row.ratio = v.median / r.median;
  row.valueText = v.n > 0 ? Num(v.median) + " ms" : "no window";
  row.referenceText = Num(r.median) + " ms (" + ref.name + ")";
  row.target = target;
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
  TRow row;
  row.metric = metric;
  row.unit = "MB";
  row.value = value;
  row.reference = ref;
  row.ratio = value / ref;
  row.valueText = value > 0 ? Num(value) + " MB" + valueNote : "not measured";
  row.referenceText = Num(ref) + " MB (" + refName + ")";
  row.target = target;
  row.met = value > 0 && met ? 1 : 0;
  return row;
}

// True once `pid` holds the device `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec) == path)
      return true;
  }
  return false;
}

// Peak memory of the program while connected: the connect button clicked through the X
// server, the "Connected" box dismissed, then a second of bytes received and shown.
double ConnectedPeakMb(TMapWatch& watch, const std::string& display, const std::string& exe,
                       QPoint button, std::string& problem) {
  const std::string xdotool = Which("xdotool");
  if (xdotool.empty()) {
    problem = "xdotool missing";
    return 0;
  }
  TPtyPair pty;
  watch.Flush();
  const int64_t t0 = NowNs();
  const pid_t pid = Spawn({exe}, {{"DISPLAY", display},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  {"KELMORA_COM1", pty.slavePath()},
                                  {"WAYLAND_DISPLAY", ""}});
  const TEnv xenv = {{"DISPLAY", display}};
  const auto mapped = watch.WaitMapped(pid, kAppTitle, t0 + 20000000000);
  if (!mapped) {
    problem = "no window";
    Kill(pid);
    return 0;
  }
  SleepNs(200000000);
  RunToEnd({xdotool, "mousemove", "--window", std::to_string(mapped->window),
            std::to_string(button.x()), std::to_string(button.y()), "click", "1"},
           xenv);
  const uint32_t box = watch.WaitViewable(pid, "COM1", 5000);
  bool dismissed = false;
  if (box != 0) {
    SleepNs(100000000);
    // Through the XTEST extension to the focused box, as a user would press it. Sent to the
    // window by id instead, xdotool fails on the key's release once the box has closed, and
    // the key then stays down in the server and closes every later box at once.
    RunToEnd({xdotool, "key", "Return"}, xenv);
    for (int i = 0; i < 50 && !dismissed; ++i) {
      dismissed = watch.FindViewable(pid, "COM1") == 0;
      SleepNs(20000000);
    }
  }
  bool open = false;
  for (int i = 0; i < 100 && !(open = HoldsOpen(pid, pty.slavePath())); ++i)
    SleepNs(20000000);
  if (!open) {
    problem = "the click did not connect";
    Kill(pid);
    return 0;
  }
  for (int i = 0; i < 500; ++i) {
    const auto b = static_cast<unsigned char>(i * 37 + 1);
    [[maybe_unused]] const ssize_t n = ::write(pty.master(), &b, 1);
    SleepNs(2000000);
  }
  SleepNs(int64_t{kSettleMs} * 1000000);
  const double mb = static_cast<double>(PeakRssKb(pid)) / 1024;
  if (box == 0)
    problem = "no Connected box seen";
  else if (!dismissed)
    problem = "the Connected box stayed open";
  Kill(pid);
  return mb;
}
#endif

}  // namespace

void RunStartup(TBenchContext& ctx, TReport& report) {
#if !defined(KELMORA_BENCH_XCB)
  (void)ctx;
  TRow row;
  row.metric = "start-up";
  row.valueText = "not measured";
  row.note = "built without xcb headers";
  report.Add(row);
#else
  TXvfb xvfb;
  TMapWatch watch;
  if (!xvfb.Start() || !watch.Open(xvfb.display())) {
    TRow row;
    row.metric = "start-up";
    row.valueText = "not measured";
    row.note = "no Xvfb server could be started";
    report.Add(row);
    return;
  }
  std::fprintf(stderr, "startup: Xvfb on %s\n", xvfb.display().c_str());
  QTemporaryDir root;
  TSubject bare{"bare window", KELMORA_BARE_WINDOW, kBareTitle, {}, {}, {}, 0};
  TSubject labelled{
      "bare window with a label", KELMORA_BARE_WINDOW, kBareTitle, {"--label"}, {}, {}, 0};
  TSubject normal{"normal config", "", kAppTitle, {}, {}, {}, 0};
  TSubject sparse{"1 GiB sparse", "", kAppTitle, {}, {}, {}, 0};
  TSubject longLine{"10 MB line", "", kAppTitle, {}, {}, {}, 0};
  TSubject noise{"binary noise", "", kAppTitle, {}, {}, {}, 0};
  normal.path =
      PlaceCopy(root, "normal", [](const std::string& p) { WriteText(p, NormalConfig()); });
  sparse.path = PlaceCopy(root, "sparse", [](const std::string& p) {
    WriteText(p, "");
    std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
  });
  longLine.path = PlaceCopy(root, "longline", [](const std::string& p) {
    WriteText(p, std::string(10 * 1024 * 1024, 'x') + "\n" + NormalConfig());
  });
  noise.path = PlaceCopy(root, "noise", [](const std::string& p) {
    std::string bytes(1024 * 1024, '\0');
    TByteStream stream(0x5EED0003);
    stream.Fill(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    WriteText(p, bytes);
  });

  // Interleaved runs, after one of each to warm the caches, so that a slow spell of the
  // machine reaches every subject alike.
  std::vector<TSubject*> subjects = {&bare, &labelled, &normal, &sparse, &longLine, &noise};
  for (int run = 0; run <= ctx.options.startupRuns; ++run) {
    std::fprintf(stderr, "startup: run %d of %d\n", run, ctx.options.startupRuns);
    for (TSubject* s : subjects) {
      TSubject scratch = *s;
      StartOnce(watch, xvfb.display(), run == 0 ? scratch : *s);
      SleepNs(100000000);
    }
  }

  TRow start = StartRow("start-up", normal, bare, 1.5, "≤ 1.5× ref");
  start.details.push_back({"labelled_bare_window_ms", Summarize(labelled.startMs).median});
  start.note =
      "process start to the main window's MapNotify; a bare window that shows one "
      "label (and so loads the fonts) takes " +
      Num(Summarize(labelled.startMs).median) + " ms";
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
        ConnectedPeakMb(watch, xvfb.display(), normal.path, ctx.connectButton, problem);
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
