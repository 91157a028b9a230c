/*
 * Spawns a child with its stdout on a pipe, then drives it through its pid and the pipe's read
 * end. Path takes the first line and Output what follows, so Path comes first when both are
 * needed. A pid of -1 means there is no process to signal or reap; Wait sets it once the child is
 * reaped, and the destructor kills a child that is left.
 */
#include "devsimprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

TDevsim::TDevsim(std::string program, std::vector<std::string> args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // The pointers are taken after the insert, which may move the strings.
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or reads would never see end of file after the child
  // exits.
  close(out[1]);
  out_ = out[0];
}

TDevsim::~TDevsim() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0)
    close(out_);
}

std::string TDevsim::Output(int timeoutMs) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    // Short polls let the loop recheck the deadline while the child is silent.
    if (poll(&p, 1, 50) <= 0)
      continue;
    char buffer[256];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::string TDevsim::Path(int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0)
      continue;
    // One byte at a time, so nothing after the newline is taken from the pipe.
    char c = 0;
    if (read(out_, &c, 1) != 1)
      break;
    if (c == '\n')
      return line;
    line += c;
  }
  return {};
}

int TDevsim::Stop(int signo, int timeoutMs) {
  // Never kill(-1, ...): that would signal every process the user may signal.
  if (pid_ <= 0)
    return -1;
  kill(pid_, signo);
  return Wait(timeoutMs);
}

int TDevsim::Terminate(int timeoutMs) {
  return Stop(SIGTERM, timeoutMs);
}

int TDevsim::Wait(int timeoutMs) {
  // Never waitpid(-1, ...): that would reap some other child.
  if (pid_ <= 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The pid may be reused once reaped, so it must not be signalled again.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(5000);
  }
  return -1;
}
