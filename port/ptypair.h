// A pseudo-terminal pair standing in for a serial line: the slave is the device the program
// opens, the master is the peer at the other end. The tests, the benchmarks and
// kelmora-devsim all make their lines with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TPtyPair {
 public:
  // Opens a pair with the slave in raw mode (bytes pass unchanged, nothing is echoed) and the
  // master non-blocking; neither descriptor is inherited by child processes. Throws
  // std::system_error with the system's error when no pair can be had.
  TPtyPair();
  ~TPtyPair();
  TPtyPair(const TPtyPair&) = delete;
  TPtyPair& operator=(const TPtyPair&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }
  // A slave descriptor held from the start: it keeps the pair alive while a program closes and
  // reopens the device, so the master never sees a hang-up in between.
  int slave() const { return slave_; }

  // Writes all of `bytes` to the master, waiting while the line is full.
  void write(const std::vector<uint8_t>& bytes);
  // Reads from the master until `count` bytes have arrived or `timeoutMs` has passed.
  std::vector<uint8_t> read(size_t count, int timeoutMs = 2000);
  // Everything that arrives at the master until it stays quiet for `quietMs`.
  std::vector<uint8_t> drain(int quietMs = 50);
  // Closes both ends held here: a program holding the device sees a hang-up.
  void hangup();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// Points KELMORA_COM<n> at `path` for the life of this object.
class TComEnv {
 public:
  TComEnv(int n, const std::string& path);
  ~TComEnv();
  TComEnv(const TComEnv&) = delete;
  TComEnv& operator=(const TComEnv&) = delete;

 private:
  std::string name_;
};
