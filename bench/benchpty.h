// A pseudo-terminal pair for the benchmarks: the slave is the device the program opens, the
// master is the peer at the other end of the line.
#pragma once

#include <string>

class TBenchPty {
 public:
  TBenchPty();  // a pair with the master non-blocking and the slave in raw mode
  ~TBenchPty();
  TBenchPty(const TBenchPty&) = delete;
  TBenchPty& operator=(const TBenchPty&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }
  // A slave descriptor of the bench's own, opened before the program opens the device: it keeps
  // the slave side alive and lets the bench write into the program's output direction.
  int slave() const { return slave_; }

  // Reads and drops everything queued at the master until it stays quiet for `quietMs`.
  size_t drainMaster(int quietMs = 50);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// Points KELMORA_COM<n> at `path` for the life of this object.
class TBenchComEnv {
 public:
  TBenchComEnv(int n, const std::string& path);
  ~TBenchComEnv();
  TBenchComEnv(const TBenchComEnv&) = delete;
  TBenchComEnv& operator=(const TBenchComEnv&) = delete;

 private:
  std::string name_;
};
