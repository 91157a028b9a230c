/*
 * Turns SIGTERM, SIGHUP and SIGINT into reads from a descriptor. They must be blocked first, or
 * they take their usual action instead of waiting to be read. Threads inherit the mask, so block
 * before starting any; children inherit it even through exec, so a fork handler undoes it there.
 */
#include "stopsignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}

// The stop signals that BlockStopSignals blocked: those the program did not find blocked.
// Written once before any thread exists, read-only afterwards.
sigset_t blockedByUs;
}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  sigemptyset(&blockedByUs);
  // If SIGHUP was blocked beforehand, only SIGTERM and SIGINT are recorded, and a child keeps its
  // SIGHUP block.
  for (int signo = 1; signo < NSIG; ++signo) {
    if (sigismember(&set, signo) == 1 && sigismember(&before, signo) == 0)
      sigaddset(&blockedByUs, signo);
  }
  // The static registers the fork handler once, however often this function is called.
  static const bool registered = [] {
    return pthread_atfork(nullptr, nullptr, UnblockStopSignalsForChild) == 0;
  }();
  (void)registered;
}

void UnblockStopSignalsForChild() {
  pthread_sigmask(SIG_UNBLOCK, &blockedByUs, nullptr);  // async-signal-safe: a system call
}

void UnblockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int OpenStopSignalFd() {
  const sigset_t set = StopSignals();
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int ReadStopSignal(int fd) {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(fd, &info, sizeof info);
    if (got == static_cast<ssize_t>(sizeof info))
      return static_cast<int>(info.ssi_signo);
    if (got < 0 && errno == EINTR)
      continue;
    // With nothing pending the non-blocking read fails, and 0 is no signal's number.
    return 0;
  }
}
