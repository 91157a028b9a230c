// The program's own exec functions, which take the place of the C library's for every library
// it loads (the executable exports them): each unblocks the stop signals, then execs through the
// C library. A program started by ours, through any library, so starts with the mask it would
// have had without ours. Linked into the program only, which alone blocks the signals.
//
// Fork handlers are not enough: libdbus, starting dbus-launch where no session bus runs, puts
// the forking thread's mask back in the child after the fork, and a spawn through clone or
// posix_spawn runs no fork handler at all. Every one of them ends in one of these calls.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "stopsignals.h"

namespace {

using TExecve = int (*)(const char*, char* const[], char* const[]);
using TExecv = int (*)(const char*, char* const[]);

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Looked up while the program starts, before any thread exists: dlsym is not safe in a child
// forked from a process with threads.
struct TExecFunctions {
  TExecve execve = Next<TExecve>("execve");
  TExecv execv = Next<TExecv>("execv");
  TExecv execvp = Next<TExecv>("execvp");
  TExecve execvpe = Next<TExecve>("execvpe");
};
const TExecFunctions next;

// Runs `exec` with the stop signals unblocked. An exec that fails returns to the caller, which
// may be the program itself rather than a child: the mask it had is put back then.
template <class Function, class Exec>
int WithChildMask(Function function, Exec exec) {
  if (function == nullptr) {  // only before the program's static set-up has run
    errno = ENOSYS;
    return -1;
  }
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  UnblockStopSignalsForChild();
  const int result = exec(function);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return result;
}

}  // namespace

#define KELMORA_EXPORT __attribute__((visibility("default")))

extern "C" {

KELMORA_EXPORT int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
  return WithChildMask(next.execve, [&](auto call) { return call(path, argv, envp); });
}

KELMORA_EXPORT int execv(const char* path, char* const argv[]) noexcept {
  return WithChildMask(next.execv, [&](auto call) { return call(path, argv); });
}

KELMORA_EXPORT int execvp(const char* file, char* const argv[]) noexcept {
  return WithChildMask(next.execvp, [&](auto call) { return call(file, argv); });
}

KELMORA_EXPORT int execvpe(const char* file, char* const argv[], char* const envp[]) noexcept {
  return WithChildMask(next.execvpe, [&](auto call) { return call(file, argv, envp); });
}

}  // extern "C"
