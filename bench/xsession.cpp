#include "xsession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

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

namespace {
bool Executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string Which(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (Executable(path))
      return path;
  }
  return {};
}

bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec) == path)
      return true;
  }
  return false;
}

int64_t PidCpuNs(pid_t pid, bool mainThreadOnly) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream in(mainThreadOnly ? dir + "/task/" + std::to_string(pid) + "/stat" : dir + "/stat");
  std::string text;
  std::getline(in, text);
  // The command name may hold spaces; the fields after it are counted from its closing ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  uint64_t utime = 0;
  uint64_t stime = 0;
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k == 14)
      utime = std::stoull(field);
    if (k == 15)
      stime = std::stoull(field);
  }
  return static_cast<int64_t>((utime + stime) * (1000000000 / sysconf(_SC_CLK_TCK)));
}

std::string BenchApp() {
  const char* other = std::getenv("KELMORA_BENCH_APP");
  return other != nullptr && *other != '\0' ? other : KELMORA_APP;
}

std::map<std::string, TCtxSwitches> ThreadCtxSwitches(pid_t pid) {
  std::map<std::string, TCtxSwitches> threads;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    TCtxSwitches* counts = nullptr;
    while (std::getline(in, line)) {
      if (line.rfind("Name:", 0) == 0) {
        const size_t start = line.find_first_not_of(" \t", 5);
        counts = &threads[start == std::string::npos ? std::string() : line.substr(start)];
      } else if (counts != nullptr && line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        counts->voluntary += std::stoull(line.substr(line.find(':') + 1));
      } else if (counts != nullptr && line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        counts->involuntary += std::stoull(line.substr(line.find(':') + 1));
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

bool TXvfb::Start() {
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

TXvfb::~TXvfb() {
  Kill(pid_);
}

bool TXSession::Start([[maybe_unused]] const char* phase, const std::string& metric,
                      TReport& report) {
#if !defined(KELMORA_BENCH_XCB)
  report.Add(NotMeasuredRow(metric, "built without xcb headers"));
  return false;
#else
  if (!xvfb.Start() || !watch.Open(xvfb.display())) {
    report.Add(NotMeasuredRow(metric, "no Xvfb server could be started"));
    return false;
  }
  std::fprintf(stderr, "%s: Xvfb on %s\n", phase, xvfb.display().c_str());
  return true;
#endif
}

#if defined(KELMORA_BENCH_XCB)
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
  const pid_t pid = Spawn({exe}, {{"DISPLAY", display},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  {"KELMORA_COM1", device},
                                  {"WAYLAND_DISPLAY", ""}});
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
  const uint32_t box = watch.WaitViewable(pid, "COM1", 5000);
  result.boxSeen = box != 0;
  if (box != 0) {
    SleepNs(100000000);
    // Through the XTEST extension to the focused box, as a user would press it. Sent to the
    // window by id instead, xdotool fails on the key's release once the box has closed, and
    // the key then stays down in the server and closes every later box at once.
    RunToEnd({xdotool, "key", "Return"}, xenv);
    for (int i = 0; i < 50 && !result.boxDismissed; ++i) {
      result.boxDismissed = watch.FindViewable(pid, "COM1") == 0;
      SleepNs(20000000);
    }
  }
  bool open = false;
  for (int i = 0; i < 100 && !(open = HoldsOpen(pid, device)); ++i)
    SleepNs(20000000);
  if (!open) {
    problem = "the click did not connect";
    Kill(pid);
    return result;
  }
  result.pid = pid;
  return result;
}
#endif
