#include "stopsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, for the handler; set once before the handlers are installed.
int noteFd = -1;

// Runs in whichever thread the signal lands: only async-signal-safe calls, errno kept. A full
// pipe drops the note, and the ones already in it end the program all the same.
void NoteSignal(int signo) {
  const int saved = errno;
  const unsigned char note = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(noteFd, &note, 1);
  errno = saved;
}
}  // namespace

int CatchStopSignals() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return -1;
  noteFd = fds[1];
  for (const int signo : kStopSignals) {
    struct sigaction before {};
    if (sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts in other threads go on where the system allows; the rest
    // already take EINTR as a reason to try again.
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
  }
  return fds[0];
}

int ReadStopSignal(int fd) {
  unsigned char note = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &note, 1);
    if (got == 1)
      return note;
    if (got < 0 && errno == EINTR)
      continue;
    return 0;
  }
}
