// kelmora-devsim: a simulated serial device on a pseudo-terminal.
//
// Opens a pseudo-terminal pair, prints the path of the terminal side (the "device" a program
// opens) as the first line on stdout, and answers on it as a device would: echoing every byte,
// sending one byte periodically, or sending a counting sequence. Runs until SIGINT, SIGTERM or
// SIGHUP and then removes what it made.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>

#include "ptypair.h"

#ifndef KELMORA_VERSION
#define KELMORA_VERSION "0"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPending = 64 * 1024;  // bytes waiting to go out before new ones are dropped

const char kUsage[] =
    "Usage: kelmora-devsim [options]\n"
    "A simulated serial device on a pseudo-terminal. The first line on stdout is the device\n"
    "path to open (for example with KELMORA_COM1=<path>). Stops on Ctrl-C or SIGTERM.\n"
    "\n"
    "  --echo          send every received byte back (the default without --tick/--pattern)\n"
    "  --tick BYTE     send BYTE (0-255, decimal or 0x hex) every --every milliseconds\n"
    "  --pattern       send 0, 1, 2, ... 255, 0, ... one byte every --every milliseconds\n"
    "  --every MS      period of --tick and --pattern in milliseconds (default 1000)\n"
    "  --link PATH     also make PATH a symbolic link to the device; removed on exit\n"
    "  --quiet         log nothing on stderr\n"
    "  --help          show this text\n"
    "  --version       show the version\n";

struct TOptions {
  bool echo = false;
  std::optional<int> tick;
  bool pattern = false;
  long every = 1000;
  std::string link;
  bool quiet = false;
};

int signalPipe[2] = {-1, -1};

void onSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
  errno = saved;
}

bool parseNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
    return false;
  value = parsed;
  return true;
}

// Returns 0 with `options` filled, 1 after --help or --version, 2 on a usage error (already
// reported).
int parseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto needValue = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kelmora-devsim: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    long number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 1;
    } else if (arg == "--version") {
      std::fputs("kelmora-devsim " KELMORA_VERSION "\n", stdout);
      return 1;
    } else if (arg == "--echo") {
      options.echo = true;
    } else if (arg == "--pattern") {
      options.pattern = true;
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--tick") {
      const char* value = needValue("--tick");
      if (value == nullptr)
        return 2;
      if (!parseNumber(value, 0, 255, number)) {
        std::fprintf(stderr, "kelmora-devsim: --tick wants a byte from 0 to 255, not '%s'\n",
                     value);
        return 2;
      }
      options.tick = static_cast<int>(number);
    } else if (arg == "--every") {
      const char* value = needValue("--every");
      if (value == nullptr)
        return 2;
      if (!parseNumber(value, 1, 3600000, number)) {
        std::fprintf(stderr, "kelmora-devsim: --every wants 1 to 3600000 ms, not '%s'\n", value);
        return 2;
      }
      options.every = number;
    } else if (arg == "--link") {
      const char* value = needValue("--link");
      if (value == nullptr)
        return 2;
      options.link = value;
    } else {
      std::fprintf(stderr, "kelmora-devsim: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (options.tick && options.pattern) {
    std::fputs("kelmora-devsim: choose --tick or --pattern, not both\n", stderr);
    return 2;
  }
  if (!options.tick && !options.pattern)
    options.echo = true;
  return 0;
}

bool installSignals() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(signo, &action, nullptr) != 0)
      return false;
  }
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// Makes `link` point at `target`. An old symbolic link (left by a killed run) is replaced;
// anything else at that path is left alone and refused.
bool makeLink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "kelmora-devsim: %s exists and is not a symbolic link\n", link.c_str());
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "kelmora-devsim: cannot create %s: %s\n", link.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

// Removes `link` only while it still points at `target`, so a link someone else has since
// put there survives.
void removeLink(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0)
    return;
  buffer[n] = '\0';
  if (target == buffer)
    unlink(link.c_str());
}

class TDevice {
 public:
  TDevice(int master, const TOptions& options) : master_(master), options_(options) {}

  // Serves the line until a signal arrives; returns the signal number.
  int run() {
    const bool periodic = options_.tick || options_.pattern;
    const auto period = std::chrono::milliseconds(options_.every);
    Clock::time_point next = Clock::now() + period;
    for (;;) {
      int timeout = -1;
      if (periodic) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = left > 0 ? static_cast<int>(left) : 0;
      }
      pollfd fds[2] = {{signalPipe[0], POLLIN, 0},
                       {master_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0}};
      const int ready = poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR)
        return 0;
      if (fds[0].revents & POLLIN) {
        unsigned char signo = 0;
        if (read(signalPipe[0], &signo, 1) == 1)
          return signo;
      }
      if (fds[1].revents & POLLIN)
        receive();
      if (periodic && Clock::now() >= next) {
        queue(nextPeriodicByte());
        // Keep the rhythm without bursts after a stall: skip the periods that were missed.
        const auto now = Clock::now();
        while (next <= now)
          next += period;
      }
      flush();
    }
  }

 private:
  void receive() {
    unsigned char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0)
      return;  // EIO while no one holds the terminal side: nothing to answer
    for (ssize_t i = 0; i < n; ++i) {
      log("rx", buffer[i]);
      if (options_.echo)
        queue(buffer[i]);
    }
  }

  unsigned char nextPeriodicByte() {
    if (options_.tick)
      return static_cast<unsigned char>(*options_.tick);
    return counter_++;
  }

  void queue(unsigned char byte) {
    if (out_.size() >= kMaxPending) {
      log("dropped", byte);
      return;
    }
    out_.push_back(byte);
  }

  // Writes what the terminal side will take now. A line nobody reads fills up; a device keeps
  // talking regardless, so what does not fit waits in a bounded queue and the rest is dropped.
  void flush() {
    while (!out_.empty()) {
      unsigned char chunk[256];
      size_t count = 0;
      while (count < sizeof chunk && count < out_.size()) {
        chunk[count] = out_[count];
        ++count;
      }
      const ssize_t n = write(master_, chunk, count);
      if (n <= 0)
        return;
      for (ssize_t i = 0; i < n; ++i) {
        log("tx", out_.front());
        out_.pop_front();
      }
    }
  }

  void log(const char* what, unsigned char byte) const {
    if (!options_.quiet)
      std::fprintf(stderr, "%s %3u 0x%02X\n", what, byte, byte);
  }

  int master_;
  const TOptions& options_;
  std::deque<unsigned char> out_;
  unsigned char counter_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  const int parsed = parseOptions(argc, argv, options);
  if (parsed == 1)
    return 0;
  if (parsed != 0)
    return 2;

  if (!installSignals()) {
    std::perror("kelmora-devsim: signals");
    return 1;
  }

  // The pair holds its slave side open for the whole run: the pair then survives while a
  // program closes and reopens the device, and the master never sees a hang-up.
  std::optional<TPtyPair> pty;
  try {
    pty.emplace();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "kelmora-devsim: %s\n", error.what());
    return 1;
  }
  const std::string path = pty->slavePath();

  if (!options.link.empty() && !makeLink(options.link, path))
    return 1;

  std::printf("%s\n", path.c_str());
  std::fflush(stdout);
  if (!options.quiet) {
    std::fprintf(stderr, "kelmora-devsim: device %s%s%s\n", path.c_str(),
                 options.link.empty() ? "" : " linked as ", options.link.c_str());
  }

  TDevice device(pty->master(), options);
  const int signo = device.run();

  if (!options.link.empty())
    removeLink(options.link, path);
  pty.reset();
  if (!options.quiet) {
    std::fprintf(stderr, "kelmora-devsim: stopped (%s)\n",
                 signo > 0 ? strsignal(signo) : "poll failed");
  }
  return signo > 0 ? 0 : 1;
}
