#include "stopsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, for the handler; set once before the handlers are installed.
int noteFd = -1;

// Notes in the pipe that the main thread has not taken yet. Lock-free, so the handler may count.
std::atomic<int> waitingNotes{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Runs in whichever thread the signal lands: only async-signal-safe calls, errno kept. A full
// pipe drops the note, and the ones already in it end the program all the same.
void NoteSignal(int signo) {
  const int saved = errno;
  const unsigned char note = static_cast<unsigned char>(signo);
  // Counted before the write, so that the reader never takes a note it has not seen counted.
  waitingNotes.fetch_add(1, std::memory_order_release);
  if (::write(noteFd, &note, 1) != 1)
    waitingNotes.fetch_sub(1, std::memory_order_release);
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
    if (got == 1) {
      waitingNotes.fetch_sub(1, std::memory_order_release);
      return note;
    }
    if (got < 0 && errno == EINTR)
      continue;
    return 0;
  }
}

bool StopSignalWaiting() {
  return waitingNotes.load(std::memory_order_acquire) > 0;
}
