// A pseudo-terminal pair for tests: the slave is the device the program opens, the master is
// the peer at the other end of the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPty {
 public:
  TPty();  // opens a pair with the master non-blocking and the slave in raw mode
  ~TPty();
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  void write(const std::vector<uint8_t>& bytes);
  // Reads until `count` bytes have arrived or `timeoutMs` has passed.
  std::vector<uint8_t> read(size_t count, int timeoutMs = 2000);
  // Everything that arrives within `quietMs`.
  std::vector<uint8_t> drain(int quietMs = 50);
  // Closes the master: the slave side sees a hang-up.
  void hangup();

 private:
  int master_ = -1;
  int slaveKeep_ = -1;  // keeps the slave side alive between opens
  std::string slavePath_;
};

// Points KELMORA_COM<n> at `path` for the life of this object.
class TComEnv {
 public:
  TComEnv(int n, const std::string& path);
  ~TComEnv();

 private:
  std::string name_;
};
