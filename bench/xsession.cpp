/*
 * Starts child processes, finds their windows on an Xvfb server and drives them with xdotool.
 * Every child goes through Spawn, and its pid then ties the parts together: TMapWatch matches
 * windows by it, the /proc readers take their figures from it, and Kill ends and reaps it.
 * TXSession starts the server before the watch, because the watch connects to the display number
 * the server reports. StartConnected and StartCuteCom flush old events, spawn, wait for the
 * window, send input, and count as connected only once the process holds the device open.
 */
#include "xsession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "controlcounts.h"

extern char** environ;

namespace {
// Pointers to `strings`, ended by a null one, as posix_spawn takes them.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  // The pointers lead into the strings themselves, so the vector passed in must outlive the result
  // and stay unchanged while it is used.
  std::vector<char*> pointers;
  for (std::string& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}
}  // namespace

// Builds the child's environment in two passes: inherited entries that env does not name, then
// env's own non-empty values. With WAYLAND_DISPLAY mapped to an empty string, the first pass skips
// the inherited entry and the second adds nothing, so the child sees no such variable.
pid_t Spawn(const std::vector<std::string>& argv, const TEnv& env) {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('='))) == 0)
      envText.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (!value.empty())
      envText.push_back(key + "=" + value);
  }
  // posix_spawn wants writable char pointers, so the const arguments are copied first.
  std::vector<std::string> args = argv;
  const std::vector<char*> argp = CStrings(args);
  const std::vector<char*> envp = CStrings(envText);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path; callers get one from Which. It
  // returns an error number instead of setting errno, hence the test of rc.
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The pid must be a child of the bench, as waitpid reaps it after the signal. The guard matters
// because kill reads 0 as the caller's own process group and -1 as every process it may signal.
void Kill(pid_t pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Waits without a time limit. A program ended by a signal has no exit status and gives -1, the
// same as one that could not be started.
int RunToEnd(const std::vector<std::string>& argv, const TEnv& env) {
  const pid_t pid = Spawn(argv, env);
  if (pid < 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Which(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0)
      return path;
  }
  return {};
}

// Compares the text of each /proc/PID/fd link with the path, so the path must be spelled as the
// kernel shows it, not as a symlink to the device. If the folder cannot be opened the loop has no
// entries and the answer is false.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ProcPath(pid, "fd"), ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec) == path)
      return true;
  }
  return false;
}

// The scheduler's own count of each thread's time on a processor, in ns: exact, where the
// clock ticks of /proc/PID/stat round every thread to 10 ms.
int64_t PidCpuNs(pid_t pid, bool mainThreadOnly) {
  const auto taskNs = [pid](const std::string& task) {
    std::ifstream in(ProcPath(pid, "task/" + task + "/schedstat"));
    // If the thread has ended and its file cannot be opened, the read leaves this 0, so the thread
    // adds nothing to the sum.
    int64_t ns = 0;
    in >> ns;
    return ns;
  };
  // On Linux the main thread's id equals the process id.
  if (mainThreadOnly)
    return taskNs(std::to_string(pid));
  int64_t sum = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ProcPath(pid, "task"), ec))
    sum += taskNs(entry.path().filename().string());
  return sum;
}

TEnv XcbEnv(const std::string& display) {
  // The empty WAYLAND_DISPLAY makes Spawn remove the variable from the child's environment.
  return {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""}};
}

std::string NormalConfig() {
  std::string text;
  for (int i = 1; i <= kPushButtonCount; ++i)
    text += "Button " + std::to_string(i) + "\n" + std::to_string(i) + "\n";
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    text += "Up " + std::to_string(j) + "\n" + std::to_string(j) + "\n";
    // The offset keeps a toggle's down command apart from its up command: toggle 1 has 1 for up
    // and 101 for down.
    text += "Down " + std::to_string(j) + "\n" + std::to_string(j + 100) + "\n";
  }
  return text;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The folder must exist before the copy, and writeConfig is handed the full path of config.txt,
// not the folder. Reusing a name overwrites the earlier executable.
std::string PlaceCopy(const std::string& root, const std::string& name,
                      const std::function<void(const std::string&)>& writeConfig,
                      const std::string& source) {
  const std::filesystem::path dir = std::filesystem::path(root) / name;
  std::filesystem::create_directories(dir);
  const std::filesystem::path exe = dir / "kelmora";
  std::filesystem::copy_file(source, exe, std::filesystem::copy_options::overwrite_existing);
  writeConfig((dir / "config.txt").string());
  return exe.string();
}

std::string BenchApp() {
  // A variable that is set but empty counts as unset.
  const char* other = std::getenv("KELMORA_BENCH_APP");
  return other != nullptr && *other != '\0' ? other : KELMORA_APP;
}

std::map<std::string, TCtxSwitches> ThreadCtxSwitches(pid_t pid) {
  std::map<std::string, TCtxSwitches> threads;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(ProcPath(pid, "task"), ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    // Points at the entry of the thread being read, and stays null until its Name line, which the
    // kernel writes before the counters. Adding through it is what merges threads that share a
    // name.
    TCtxSwitches* counts = nullptr;
    // For a line ending in a colon, a tab and 12, the part after the colon is parsed; stoull skips
    // the tab and gives 12.
    const auto value = [&line] { return std::stoull(line.substr(line.find(':') + 1)); };
    while (std::getline(in, line)) {
      if (line.rfind("Name:", 0) == 0) {
        const size_t start = line.find_first_not_of(" \t", 5);
        counts = &threads[start == std::string::npos ? std::string() : line.substr(start)];
      } else if (counts != nullptr && line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        counts->voluntary += value();
      } else if (counts != nullptr && line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        counts->involuntary += value();
      }
    }
  }
  return threads;
}

TCtxSwitches PidCtxSwitches(pid_t pid) {
  TCtxSwitches total;
  for (const auto& [name, counts] : ThreadCtxSwitches(pid)) {
    total.voluntary += counts.voluntary;
    total.involuntary += counts.involuntary;
  }
  return total;
}

// With -displayfd the server picks a free display itself and writes its number and a newline to
// the pipe once it is ready, so reading the number also waits for start-up.
bool TXvfb::Start() {
  const std::string xvfb = Which("Xvfb");
  if (xvfb.empty())
    return false;
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  // Only the read end is closed on exec; the write end must stay open in the child, which is told
  // its descriptor number.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  pid_ = Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp"},
               {});
  // Without closing the bench's own write end, the pipe would never report its end if the server
  // exited early, and the loop would run to the 10 s deadline.
  close(fds[1]);
  std::string number;
  const int64_t deadline = NowNs() + 10000000000;
  while (NowNs() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The 100 ms limit brings the loop back to the deadline check even when nothing arrives.
    if (poll(&p, 1, 100) <= 0)
      continue;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n')
      break;
    number += c;
  }
  close(fds[0]);
  // The child may still be running here; pid_ keeps it for the destructor to kill.
  if (number.empty())
    return false;
  display_ = ":" + number;
  return true;
}

TXvfb::~TXvfb() {
  Kill(pid_);
}

bool TXSession::Start([[maybe_unused]] const char* phase, const std::string& metric,
                      TReport& report) {
#if !defined(KELMORA_BENCH_XCB)
  report.Add(NotMeasuredRow(metric, "built without xcb headers"));
  return false;
#else
  // The watch is declared after the server in TXSession, so it is destroyed first and disconnects
  // while the server still runs.
  if (!xvfb.Start() || !watch.Open(xvfb.display())) {
    report.Add(NotMeasuredRow(metric, "no Xvfb server could be started"));
    return false;
  }
  std::fprintf(stderr, "%s: Xvfb on %s\n", phase, xvfb.display().c_str());
  return true;
#endif
}

#if defined(KELMORA_BENCH_XCB)
bool TMapWatch::Open(const std::string& display) {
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
  // On the root window this mask reports the mapping of its direct children only, so widgets
  // nested inside a program's window raise no events here.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
  // Polling for events does not send buffered requests, so without the flush the event mask might
  // not reach the server.
  xcb_flush(c_);
  return true;
}

TMapWatch::~TMapWatch() {
  if (c_ != nullptr)
    xcb_disconnect(c_);
}

// Events are consumed as they are examined, including those of windows that do not match. Call
// Flush before spawning, not after, or the wanted event may be thrown away.
std::optional<TMapWatch::TMapped> TMapWatch::WaitMapped(pid_t pid, const std::string& title,
                                                        int64_t deadlineNs) {
  for (;;) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c_);
    if (ev == nullptr) {
      const int64_t left = deadlineNs - NowNs();
      if (left <= 0 || xcb_connection_has_error(c_) != 0)
        return std::nullopt;
      // The socket is waited on only once xcb's own queue is empty, because events read in while
      // waiting for a reply lie in that queue and would not wake poll.
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      // Adding 1 rounds up: with 400000 ns left the division gives 0, and poll would return at
      // once and spin; it waits 1 ms instead.
      poll(&p, 1, static_cast<int>(left / 1000000 + 1));
      continue;
    }
    // Taken before PidOf and TitleOf, whose round trips to the server would otherwise be counted
    // in the start-up time.
    const int64_t t = NowNs();
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    const bool mapped = (ev->response_type & 0x7F) == XCB_MAP_NOTIFY;
    const uint32_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(ev)->window : 0;
    std::free(ev);
    if (mapped && PidOf(window) == pid && TitleOf(window) == title)
      return TMapped{window, t};
  }
}

uint32_t TMapWatch::FindViewable(pid_t pid, const std::string& title) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
  if (tree == nullptr)
    return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int n = xcb_query_tree_children_length(tree);
  uint32_t found = 0;
  for (int i = 0; i < n && found == 0; ++i) {
    // A window destroyed since the tree was read gives a null reply and is skipped; free accepts
    // null.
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

// Unlike WaitMapped this consumes no events and also finds a window that was mapped before the
// call.
uint32_t TMapWatch::WaitViewable(pid_t pid, const std::string& title, int timeoutMs) {
  uint32_t window = 0;
  PollUntil([&] { return (window = FindViewable(pid, title)) != 0; }, timeoutMs);
  return window;
}

void TMapWatch::Flush() {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c_))
    std::free(ev);
}

// A missing property and a failed request both give an empty string.
std::string TMapWatch::Property(uint32_t window, uint32_t atom, uint32_t type, uint32_t words) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom, type, 0, words), nullptr);
  std::string value;
  if (r != nullptr) {
    value.assign(static_cast<const char*>(xcb_get_property_value(r)),
                 static_cast<size_t>(xcb_get_property_value_length(r)));
  }
  std::free(r);
  return value;
}

pid_t TMapWatch::PidOf(uint32_t window) {
  const std::string value = Property(window, pidAtom_, XCB_ATOM_CARDINAL, 1);
  uint32_t pid = 0;
  // A window without the property yields an empty value, and so -1 instead of a pid.
  if (value.size() != sizeof pid)
    return -1;
  std::memcpy(&pid, value.data(), sizeof pid);
  return static_cast<pid_t>(pid);
}

std::string TMapWatch::TitleOf(uint32_t window) {
  // Reads at most 256 words, which is 1024 bytes; a longer title would be cut and not match.
  return Property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 256);
}

// On success the caller owns the process and must Kill it; on failure it has already been killed
// here and pid stays -1. A box that is not seen or not dismissed is no failure, only recorded in
// the result.
TConnected StartConnected(TMapWatch& watch, const std::string& display, const std::string& exe,
                          const std::string& title, QPoint button, const std::string& device,
                          std::string& problem) {
  TConnected result;
  const std::string xdotool = Which("xdotool");
  if (xdotool.empty()) {
    problem = "xdotool missing";
    return result;
  }
  watch.Flush();
  const int64_t t0 = NowNs();
  TEnv env = XcbEnv(display);
  env["KELMORA_COM1"] = device;
  const pid_t pid = Spawn({exe}, env);
  const TEnv xenv = {{"DISPLAY", display}};
  const auto mapped = watch.WaitMapped(pid, title, t0 + 20000000000);
  if (!mapped) {
    problem = "no window";
    Kill(pid);
    return result;
  }
  SleepNs(200000000);
  RunToEnd({xdotool, "mousemove", "--window", std::to_string(mapped->window),
            std::to_string(button.x()), std::to_string(button.y()), "click", "1"},
           xenv);
  result.boxSeen = watch.WaitViewable(pid, "COM1", 5000) != 0;
  if (result.boxSeen) {
    SleepNs(100000000);
    // Through the XTEST extension to the focused box, as a user would press it. Sent to the
    // window by id instead, xdotool fails on the key's release once the box has closed, and
    // the key then stays down in the server and closes every later box at once.
    RunToEnd({xdotool, "key", "Return"}, xenv);
    result.boxDismissed = PollUntil([&] { return watch.FindViewable(pid, "COM1") == 0; }, 1000);
  }
  // The open descriptor decides whether the click worked, whatever happened to the box.
  if (!PollUntil([&] { return HoldsOpen(pid, device); }, 2000)) {
    problem = "the click did not connect";
    Kill(pid);
    return result;
  }
  result.pid = pid;
  return result;
}

pid_t StartCuteCom(TMapWatch& watch, const std::string& display, const std::string& home,
                   const std::string& device, std::string& problem) {
  const std::string cutecom = Which("cutecom");
  const std::string xdotool = Which("xdotool");
  if (cutecom.empty() || xdotool.empty()) {
    problem = cutecom.empty() ? "cutecom missing" : "xdotool missing";
    return -1;
  }
  // Its one session names the device at 9600 8N1, as the program's defaults are.
  std::filesystem::create_directories(home + "/.config/CuteCom");
  // Written before the start, so that the program finds the session when it reads its settings.
  WriteText(home + "/.config/CuteCom/CuteCom5.conf",
            "[sessions]\n1\\BaudRate=9600\n1\\DataBits=8\n1\\Device=" + device +
                "\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                "1\\name=Default\nsize=1\n");
  TEnv env = XcbEnv(display);
  env["HOME"] = home;
  // Removed because a set XDG_CONFIG_HOME takes precedence over .config under HOME, and the
  // session written above would not be found.
  env["XDG_CONFIG_HOME"] = "";
  watch.Flush();
  const pid_t pid = Spawn({cutecom}, env);
  const auto mapped = watch.WaitMapped(pid, "CuteCom - Default", NowNs() + 20000000000);
  if (!mapped) {
    problem = "no CuteCom window";
    Kill(pid);
    return -1;
  }
  SleepNs(300000000);
  // Alt+O is its Open button; the key goes to the focused window, as a user's would.
  RunToEnd({xdotool, "windowfocus", "--sync", std::to_string(mapped->window), "key", "alt+o"},
           {{"DISPLAY", display}});
  if (!PollUntil([&] { return HoldsOpen(pid, device); }, 3000)) {
    problem = "CuteCom did not open the line";
    Kill(pid);
    return -1;
  }
  return pid;
}
#endif
