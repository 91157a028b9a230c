// kelmora-devsim, the simulated device, run as a user runs it: the path it prints, echo, the
// periodic modes, a device that survives close and reopen, clean ends on signals, bad options.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devsimprocess.h"

#ifndef KELMORA_DEVSIM
#error "KELMORA_DEVSIM must name the built kelmora-devsim"
#endif

namespace {

// The device side as the application holds it: opened read-write, not as controlling tty.
class TLine {
 public:
  // A failed open leaves fd_ at -1, so tests check ok() before they write or read, and the
  // destructor then has nothing to close.
  explicit TLine(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {}
  ~TLine() {
    if (fd_ >= 0)
      close(fd_);
  }
  // Each object owns its descriptor; a copy would close the same number twice, and by then it
  // could belong to another open file.
  TLine(const TLine&) = delete;
  TLine& operator=(const TLine&) = delete;
  bool ok() const { return fd_ >= 0; }

  void Write(const std::vector<uint8_t>& bytes) {
    // A short write fails here too. The assertion leaves only this method, so the calling test
    // still runs on.
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `count` bytes have come or `timeoutMs` has passed.
  std::vector<uint8_t> Read(size_t count, int timeoutMs = 3000) {
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 20 ms at a time so that the deadline is looked at again even on a silent
      // line; on timeout the caller gets whatever has come so far.
      if (poll(&p, 1, 20) <= 0)
        continue;
      uint8_t buffer[512];
      // Never takes more than is still wanted, so later bytes stay queued for the next Read. With
      // 256 wanted and 200 received, it asks for 56; from ReadFor the 512-byte buffer is the
      // limit.
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0)
        break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // Everything that arrives within `ms`.
  std::vector<uint8_t> ReadFor(int ms) { return Read(SIZE_MAX, ms); }

 private:
  int fd_;
};

// Includes control values such as 0x03, 0x0A and 0x11, which a terminal line not in raw mode would
// act on or translate instead of passing through.
std::vector<uint8_t> AllBytes() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 256; ++i)
    bytes.push_back(static_cast<uint8_t>(i));
  return bytes;
}

TEST(Devsim, EchoesEveryByteAndSurvivesCloseAndReopen) {
  TDevsim sim(KELMORA_DEVSIM, {"--quiet"});
  const std::string path = sim.Path();
  ASSERT_FALSE(path.empty());
  // The line closes at the end of each round while the simulator keeps running, so round two opens
  // the same path again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TLine line(path);
    ASSERT_TRUE(line.ok()) << path;
    line.Write(AllBytes());
    EXPECT_EQ(line.Read(256), AllBytes());
    // A byte echoed twice or added would show up here, after the 256 expected ones.
    EXPECT_TRUE(line.ReadFor(50).empty());
  }
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

TEST(Devsim, TickSendsItsByteEveryPeriodAndEchoesNothing) {
  TDevsim sim(KELMORA_DEVSIM, {"--quiet", "--tick", "0x5A", "--every", "20"});
  TLine line(sim.Path());
  ASSERT_TRUE(line.ok());
  line.ReadFor(30);  // what piled up before the line was opened
  line.Write({0x41, 0x42});
  const std::vector<uint8_t> got = line.ReadFor(300);
  EXPECT_GE(got.size(), 2u);
  EXPECT_LE(got.size(), 300u / 20u + 2u);  // no bursts: one byte per period at most
  // Every byte received must be the tick, so an echoed 0x41 or 0x42 would make the count fall
  // short of the size.
  EXPECT_EQ(std::count(got.begin(), got.end(), 0x5A), static_cast<long>(got.size()));
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

TEST(Devsim, TickWithEchoDoesBoth) {
  TDevsim sim(KELMORA_DEVSIM, {"--quiet", "--tick", "255", "--every", "1000", "--echo"});
  TLine line(sim.Path());
  ASSERT_TRUE(line.ok());
  line.Write({0x10});
  // The echo and the first tick may come in either order, so both are searched for. The 3 s limit
  // leaves room for the 1 s period.
  const std::vector<uint8_t> got = line.Read(2, 3000);
  EXPECT_NE(std::find(got.begin(), got.end(), 0x10), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), 0xFF), got.end());
}

TEST(Devsim, PatternCountsUpFromZeroAndWraps) {
  TDevsim sim(KELMORA_DEVSIM, {"--quiet", "--pattern", "--every", "1"});
  TLine line(sim.Path());
  ASSERT_TRUE(line.ok());
  const std::vector<uint8_t> got = line.Read(300, 10000);
  ASSERT_EQ(got.size(), 300u);
  for (size_t i = 0; i < got.size(); ++i) {
    // The cast wraps the index as the pattern must: byte 255 is 0xFF, byte 256 is 0 again, and
    // byte 299 is 43.
    ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << "at " << i;
  }
}

TEST(Devsim, SignalEndsItCleanlyAndRemovesTheLink) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    // mkdtemp writes the final name over the X's, so each pass needs a fresh, writable array.
    char dir[] = "/tmp/devsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyKELMORA";
    TDevsim sim(KELMORA_DEVSIM, {"--quiet", "--link", link});
    const std::string path = sim.Path();
    ASSERT_FALSE(path.empty());
    char target[256] = {};
    // readlink adds no terminator; the zeroed array, with one byte held back, supplies it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);
    {
      TLine line(link);  // the link works as the device
      ASSERT_TRUE(line.ok());
      line.Write({7});
      EXPECT_EQ(line.Read(1), std::vector<uint8_t>{7});
    }
    EXPECT_EQ(sim.Stop(signo), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would also fail on a link whose device has gone, and so
    // miss one left behind.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
    rmdir(dir);
  }
}

TEST(Devsim, RefusesToReplaceAFileWithItsLink) {
  char dir[] = "/tmp/devsim-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/config.txt";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  TDevsim sim(KELMORA_DEVSIM, {"--quiet", "--link", file});
  // No signal is sent: the simulator must end by itself, with status 1 rather than the 2 of a
  // usage error.
  EXPECT_EQ(sim.Wait(), 1);
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  // Because lstat doesn't follow links, a symbolic link put in the file's place would fail this
  // check.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  unlink(file.c_str());
  rmdir(dir);
}

TEST(Devsim, BadOptionsAreUsageErrorsAndHelpIsNot) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // 256 is one past the largest byte value; 255 is accepted in TickWithEchoDoesBoth.
  const std::vector<Case> cases = {
      {{"--tick", "256"}, 2},
      {{"--tick", "x"}, 2},
      {{"--tick"}, 2},
      {{"--every", "0"}, 2},
      {{"--tick", "1", "--pattern"}, 2},
      {{"--frobnicate"}, 2},
      {{"--help"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    TDevsim sim(KELMORA_DEVSIM, c.args);
    const std::string out = sim.Output();
    EXPECT_EQ(sim.Wait(), c.status);
    if (c.status == 0) {
      EXPECT_NE(out.find("--tick"), std::string::npos);
    } else {
      EXPECT_EQ(out, "");  // no device path for a caller to pick up
    }
  }
}

}  // namespace
