// A kelmora-devsim child process for tests: spawned from a given program path with its stdout
// on a pipe, so a test can pick up the device path it prints, read what else it writes, signal
// it and collect its exit status.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One kelmora-devsim process with its stdout on a pipe; killed and reaped if still running.
class TDevsim {
 public:
  static constexpr int kDefaultWaitMs = 5000;

  // Runs `program` with `args` (not including argv[0]); stderr goes to /dev/null.
  TDevsim(std::string program, std::vector<std::string> args);
  ~TDevsim();
  TDevsim(const TDevsim&) = delete;
  TDevsim& operator=(const TDevsim&) = delete;

  // Everything on stdout until it closes or `timeoutMs` passes.
  std::string Output(int timeoutMs = kDefaultWaitMs);
  // The first line on stdout: the device path; empty if none came within the limit.
  std::string Path(int timeoutMs = kDefaultWaitMs);

  // Sends `signo` and waits for the exit; the exit status, or -1 if it did not exit normally
  // within the limit (or there is no process).
  int Stop(int signo, int timeoutMs = kDefaultWaitMs);
  // Stop(SIGTERM).
  int Terminate(int timeoutMs = kDefaultWaitMs);
  // Waits for the exit; the exit status, or -1 if it did not exit normally within the limit
  // (or there is no process).
  int Wait(int timeoutMs = kDefaultWaitMs);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};
