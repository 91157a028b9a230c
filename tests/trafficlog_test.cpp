// The log file and its lines: the text of each kind of record, a kill -9 at random moments
// (every complete line true, nothing older than the flush limit lost), a full disk reported
// once and leaving only whole lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "lintrexcodes.h"
#include "qtmain.h"
#include "seed.h"
#include "trafficlog.h"
#include "trafficrecord.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Random records of every kind, times rising from the start of 2027.
std::vector<TTrafficRecord> RandomRecords(std::mt19937& random, size_t count) {
  std::vector<TTrafficRecord> records;
  qint64 usecs = qint64{1798761600} * 1000000;
  for (size_t i = 0; i < count; ++i) {
    usecs += random() % 5000;
    const auto kind = static_cast<TLintrex::TrafficKind>(random() % 9);
    QByteArray bytes;
    if (kind == TLintrex::TrafficReceived || kind == TLintrex::TrafficSent) {
      bytes.resize(1 + static_cast<qsizetype>(random() % 128));
      for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    }
    records.push_back({kind, usecs, bytes, static_cast<unsigned int>(random() % 20)});
  }
  return records;
}

TEST(TrafficLine, EachKindAsDocumented) {
  const qint64 t = qint64{1798999470} * 1000000 + 123456;  // 2027-01-03T18:04:30.123456
  struct Case {
    TTrafficRecord record;
    const char* line;
  };
  const Case cases[] = {
      {{TLintrex::TrafficReceived, t, QByteArray("AB\n"), 0},
       "2027-01-03T18:04:30.123456+00:00 rx 41 42 0A\n"},
      {{TLintrex::TrafficSent, t, QByteArray("\x01", 1), 0},
       "2027-01-03T18:04:30.123456+00:00 tx 01\n"},
      {{TLintrex::TrafficSent, t, QByteArray("\x00\xFF", 2), 0},
       "2027-01-03T18:04:30.123456+00:00 tx 00 FF\n"},
      {{TLintrex::TrafficBreak, t, {}, 0}, "2027-01-03T18:04:30.123456+00:00 ev break\n"},
      {{TLintrex::TrafficConnected, t, {}, 0}, "2027-01-03T18:04:30.123456+00:00 ev connected\n"},
      {{TLintrex::TrafficDisconnected, t, {}, 0},
       "2027-01-03T18:04:30.123456+00:00 ev disconnected\n"},
      {{TLintrex::TrafficLineError, t, {}, CE_FRAME | CE_BREAK},
       "2027-01-03T18:04:30.123456+00:00 ev line-error 0x0018\n"},
      {{TLintrex::TrafficReceiveFault, t, {}, RXFAULT_RING_OVERFLOW},
       "2027-01-03T18:04:30.123456+00:00 ev rx-fault 11\n"},
      {{TLintrex::TrafficSendFailed, t, {}, TXSTATUS_TIMED_OUT},
       "2027-01-03T18:04:30.123456+00:00 ev send-failed 2\n"},
      {{TLintrex::TrafficDeviceRemoved, t, {}, 0},
       "2027-01-03T18:04:30.123456+00:00 ev device-removed\n"},
      // Whole seconds, the epoch, and a time before it (microseconds never negative).
      {{TLintrex::TrafficBreak, qint64{1798999470} * 1000000, {}, 0},
       "2027-01-03T18:04:30.000000+00:00 ev break\n"},
      {{TLintrex::TrafficBreak, 0, {}, 0}, "1970-01-01T00:00:00.000000+00:00 ev break\n"},
      {{TLintrex::TrafficBreak, -1, {}, 0}, "1969-12-31T23:59:59.999999+00:00 ev break\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TrafficLine(c.record).toStdString(), c.line);
  EXPECT_EQ(TrafficPrintable(QByteArray("A\x00~\x7F\xE9 ", 6)), QStringLiteral("A.~.. "));
}

// Random records through the log: the file holds exactly their lines, in order, after the
// close; a second open appends.
TEST(TrafficLog, HoldsEveryLineInOrderAndAppends) {
  std::mt19937 random(static_cast<unsigned>(Seed("random records")));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.log"));
  QByteArray expected;
  for (int round = 0; round < 3; ++round) {
    TTrafficLog log;
    ASSERT_TRUE(log.Open(path));
    for (const TTrafficRecord& r : RandomRecords(random, 1 + random() % 3000)) {
      log.Append(r);
      expected.append(TrafficLine(r));
      if (random() % 500 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    }
  }
  EXPECT_EQ(ReadAll(path), expected);
  TTrafficLog refused;
  EXPECT_FALSE(refused.Open(dir.filePath(QStringLiteral("no/such/folder/a.log"))));
  EXPECT_FALSE(refused.Error().isEmpty());
}

// A kill -9 at a random moment of a random stream: every complete line of the file is the
// line of the record of its place, and every record appended kFlushMs-plus-a-margin (the
// promise is 100 ms) before the kill is in the file.
TEST(TrafficLog, KillNineLeavesOnlyTrueLinesAndLosesAtMostTheLast100Ms) {
  std::mt19937 random(static_cast<unsigned>(Seed("kill -9 at random moments")));
  constexpr size_t kRecords = 200000;
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    const std::vector<TTrafficRecord> records = RandomRecords(random, kRecords);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("k.log"));
    // Shared with the child: when each record was appended (steady clock, ns), 0 if not yet.
    auto* appended = static_cast<std::atomic<int64_t>*>(mmap(nullptr, kRecords * sizeof(int64_t),
                                                             PROT_READ | PROT_WRITE,
                                                             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(appended, MAP_FAILED);
    const unsigned childSeed = random();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::mt19937 pace(childSeed);
      TTrafficLog log;
      if (!log.Open(path))
        _exit(3);
      for (size_t i = 0; i < kRecords; ++i) {
        log.Append(records[i]);
        appended[i].store(std::chrono::steady_clock::now().time_since_epoch().count());
        if (pace() % 64 == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(pace() % 3000));
      }
      for (;;)
        pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 400));
    const int64_t killedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const QByteArray text = ReadAll(path);
    const QList<QByteArray> lines = text.split('\n');  // the last piece is not complete
    const size_t complete = static_cast<size_t>(lines.size()) - 1;
    ASSERT_LE(complete, kRecords);
    for (size_t i = 0; i < complete; ++i)
      ASSERT_EQ(lines[static_cast<qsizetype>(i)] + '\n', TrafficLine(records[i])) << "line " << i;
    size_t due = 0;
    const int64_t limit = killedAt - int64_t{100} * 1000000;
    while (due < kRecords && appended[due].load() != 0 && appended[due].load() <= limit)
      ++due;
    EXPECT_GE(complete, due) << "records appended 100 ms before the kill are missing";
    munmap(appended, kRecords * sizeof(int64_t));
  }
}

// Standard error, captured in a file for the life of this object.
class TStderrCapture {
 public:
  explicit TStderrCapture(const QString& path) {
    std::fflush(stderr);
    saved = dup(2);
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    ::close(fd);
  }
  ~TStderrCapture() {
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
  }

 private:
  int saved = -1;
};

// A disk that is full from the start (/dev/full): the failure is reported once, on standard
// error and to the window, however many writes fail after it, and appending never stops.
TEST(TrafficLog, AFullDiskIsReportedOnce) {
  QTemporaryDir dir;
  const QString errors = dir.filePath(QStringLiteral("stderr"));
  int reports = 0;
  QString reported;
  {
    TStderrCapture capture(errors);
    TTrafficLog log([&](const QString& message) {
      ++reports;
      reported = message;
    });
    ASSERT_TRUE(log.Open(QStringLiteral("/dev/full")));
    std::mt19937 random(1);
    for (int round = 0; round < 4; ++round) {
      for (const TTrafficRecord& r : RandomRecords(random, 50))
        log.Append(r);
      ProcessEventsUntil([] { return false; }, 2 * TTrafficLog::kFlushMs + 30);
    }
    log.Close();
    EXPECT_EQ(log.Dropped(), 200u);
    ProcessEventsUntil([&] { return reports > 0; }, 2000);
  }
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(reported.contains(QStringLiteral("No space left on device")))
      << reported.toStdString();
  const QByteArray printed = ReadAll(errors);
  EXPECT_EQ(printed.count("cannot write the log"), 1) << printed.toStdString();
}

// A disk that fills up while the log writes (a 16 KiB tmpfs, as root): the file ends with a
// whole line, and its lines are records' lines in their order, the ones that did not fit left
// out.
TEST(TrafficLog, AFillingDiskLeavesOnlyWholeLines) {
  QTemporaryDir dir;
  const QByteArray mountPoint = dir.path().toLocal8Bit();
  if (mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no tmpfs mount here (needs root): " << std::strerror(errno);
  std::mt19937 random(static_cast<unsigned>(Seed("a filling disk")));
  const std::vector<TTrafficRecord> records = RandomRecords(random, 2000);
  int reports = 0;
  {
    TStderrCapture capture(QStringLiteral("/dev/null"));
    TTrafficLog log([&](const QString&) { ++reports; });
    ASSERT_TRUE(log.Open(dir.filePath(QStringLiteral("f.log"))));
    for (const TTrafficRecord& r : records) {
      log.Append(r);
      if (random() % 100 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    }
    log.Close();
    EXPECT_GT(log.Dropped(), 0u);
    ProcessEventsUntil([&] { return reports > 0; }, 2000);
  }
  const QByteArray text = ReadAll(dir.filePath(QStringLiteral("f.log")));
  umount(mountPoint.constData());
  EXPECT_EQ(reports, 1);
  ASSERT_FALSE(text.isEmpty());
  EXPECT_TRUE(text.endsWith('\n'));
  size_t next = 0;
  for (const QByteArray& line : text.chopped(1).split('\n')) {
    while (next < records.size() && TrafficLine(records[next]) != line + '\n')
      ++next;
    ASSERT_LT(next, records.size()) << "a line no record has: " << line.toStdString();
    ++next;
  }
}

}  // namespace
