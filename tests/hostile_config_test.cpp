// Hostile configuration files: huge, sparse, one endless line, binary noise, a file that never
// ends. The window must still start, read no more of the file than its first 160 lines need
// (bounded in any case), and on closing write a proper file of 160 lines.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <random>
#include <thread>

#include "formprobe.h"
#include "linefile.h"
#include "procstats.h"

namespace {

constexpr qint64 kGiB = qint64{1} << 30;
constexpr qint64 kMiB = qint64{1} << 20;

// The 160 values in file order.
QStringList Values(TForm1& form) {
  const TForm1Probe probe(form);
  QStringList values;
  for (int i = 1; i <= kPushButtonCount; ++i)
    values << probe.edbtcaption(i)->text() << probe.edbtcommand(i)->text();
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    values << probe.edupcaption(j)->text() << probe.edupcommand(j)->text()
           << probe.eddowncaption(j)->text() << probe.eddowncommand(j)->text();
  }
  return values;
}

class HostileConfigTest : public FormTest {
 protected:
  static void SetUpTestSuite() {
    // The first window loads fonts and styles; later ones read only their config file.
    QTemporaryDir empty;
    TForm1 warmUp(nullptr, empty.path());
  }

  // A file of `size` bytes that starts with `head`; the rest is a hole, which reads as NUL.
  void PutSparse(const QByteArray& head, qint64 size) {
    PutFile(ConfigFile(), head);
    ASSERT_EQ(truncate(ConfigFile().toLocal8Bit().constData(), size), 0);
  }

  // Builds the window on the config file as it stands, noting what that read and cost.
  TForm1& Start() {
    const std::optional<uint64_t> read0 = BytesReadSoFar();
    const int64_t rss0 = ResidentBytes();
    TForm1& f = MakeForm();
    const std::optional<uint64_t> read1 = BytesReadSoFar();
    if (read0 && read1)
      bytesRead = static_cast<qint64>(*read1 - *read0);
    residentGrowth = ResidentBytes() - rss0;
    RecordProperty("bytes_read", std::to_string(bytesRead));
    RecordProperty("resident_growth", std::to_string(residentGrowth));
    return f;
  }

  // Closes the window and checks what it wrote: 160 lines, each ended by CR LF and none other,
  // that read back as the values the window showed.
  void CloseAndCheckTheWrittenFile() {
    const QStringList shown = Values(*form);
    form->show();
    ASSERT_TRUE(form->close());
    EXPECT_TRUE(ErrorBoxes().empty());
    const QByteArray bytes = FileBytes(ConfigFile());
    EXPECT_EQ(bytes.count("\r\n"), kConfigValueCount);
    EXPECT_EQ(bytes.count('\r'), kConfigValueCount);
    EXPECT_EQ(bytes.count('\n'), kConfigValueCount);
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_FALSE(bytes.contains('\0'));
    EXPECT_EQ(ReadLineFile(ConfigFile(), 1000).lines, shown);
  }

  // Generous: ten times what the start-up of a window with a small file adds.
  void ExpectBoundedMemory() const { EXPECT_LT(residentGrowth, 64 * kMiB); }

  qint64 bytesRead = -1;  // -1 where the kernel does not count it
  int64_t residentGrowth = 0;
};

// The 23 command edits that keep themselves at a byte value (1-based file positions).
bool NormalisingAt(int position) {
  return (position <= 40 && position % 2 == 0) || position == 42 || position == 82 ||
         position == 122;
}

// The value at a 1-based file position when the file does not have it.
QString DefaultAt(int position) {
  if (position <= 40)
    return position % 2 == 1 ? "Button1" : "1";
  const char* const toggle[] = {"UpCaption", "1", "DownCaption", "1"};
  return toggle[(position - 41) % 4];
}

QByteArray Lines(int from, int to) {
  QByteArray bytes;
  for (int k = from; k <= to; ++k)
    bytes += "v" + QByteArray::number(k) + "\r\n";
  return bytes;
}

TEST_F(HostileConfigTest, SparseGigabyteEndsAtItsFirstNulByte) {
  const struct {
    const char* name;
    QByteArray head;
    int lines;
  } cases[] = {
      {"all holes", QByteArray(), 0},
      {"100 lines, then holes", Lines(1, 100), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutSparse(c.head, kGiB);
    TForm1& f = Start();
    const QStringList values = Values(f);
    for (int k = 0; k < kConfigValueCount; ++k) {
      const QString loaded = NormalisingAt(k + 1) ? "0" : "v" + QString::number(k + 1);
      EXPECT_EQ(values[k], k < c.lines ? loaded : DefaultAt(k + 1)) << "line " << k + 1;
    }
    if (bytesRead >= 0) {
      EXPECT_LT(bytesRead, 4 * kMiB) << "the file is read up to its first NUL byte only";
    }
    ExpectBoundedMemory();
    CloseAndCheckTheWrittenFile();
    EXPECT_EQ(QFileInfo(ConfigFile()).size(), FileBytes(ConfigFile()).size());
  }
}

TEST_F(HostileConfigTest, TenMegabyteLineIsSkippedToItsEndAndTheRestLoads) {
  QByteArray bytes(10 * kMiB, 'w');
  bytes += "\r\n" + Lines(2, 200);
  PutFile(ConfigFile(), bytes);
  TForm1& f = Start();
  const QStringList values = Values(f);
  // The line edit holds the first 32767 characters of the kept part of the line.
  EXPECT_EQ(values[0], QString(32767, u'w'));
  for (int k = 1; k < kConfigValueCount; ++k)  // the normalising edits turn "v.." into 0
    EXPECT_EQ(values[k], NormalisingAt(k + 1) ? "0" : "v" + QString::number(k + 1))
        << "line " << k + 1;
  if (bytesRead >= 0) {
    EXPECT_GE(bytesRead, 10 * kMiB) << "the kernel counts this file's reads";
    EXPECT_LT(bytesRead, 14 * kMiB) << "nothing is read twice";
  }
  ExpectBoundedMemory();
  CloseAndCheckTheWrittenFile();
}

TEST_F(HostileConfigTest, BinaryNoiseLoadsWhatItHasAndIsWrittenAsLines) {
  std::mt19937 random(20240601);
  const struct {
    const char* name;
    int lowestByte;  // 1: no NUL, so the 160 lines come from the scattered CR and LF bytes
  } cases[] = {{"with NUL bytes", 0}, {"without NUL bytes", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_int_distribution<int> byte(c.lowestByte, 255);
    QByteArray noise(4 * kMiB, Qt::Uninitialized);
    for (char& b : noise)
      b = static_cast<char>(byte(random));
    PutFile(ConfigFile(), noise);
    TForm1& f = Start();
    const TLineFile file = ReadLineFile(ConfigFile(), kConfigValueCount);
    if (c.lowestByte == 1) {
      EXPECT_EQ(file.lines.size(), kConfigValueCount);
    }
    const QStringList values = Values(f);
    for (int k = 0; k < file.lines.size(); ++k) {
      if (!NormalisingAt(k + 1)) {
        EXPECT_EQ(values[k], file.lines[k].left(32767)) << "line " << k + 1;
      }
    }
    if (bytesRead >= 0) {
      EXPECT_LT(bytesRead, 1 * kMiB) << "160 noisy lines lie in the first few kilobytes";
    }
    ExpectBoundedMemory();
    CloseAndCheckTheWrittenFile();
  }
}

// A pipe in place of the file, fed without end by one line that never breaks: only the cap on
// the bytes read lets the window start at all.
TEST_F(HostileConfigTest, AFileThatNeverEndsIsReadOnlyUpToTheCap) {
  const QByteArray fifo = ConfigFile().toLocal8Bit();
  ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
  // The writer learns of the closed reader from EPIPE, not from a signal that ends the test.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGPIPE, &ignore, &previous);

  std::atomic<bool> stop{false};
  std::atomic<qint64> written{0};
  std::thread writer([&] {
    int fd = -1;
    while (fd < 0 && !stop) {  // no reader yet: ENXIO
      fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const QByteArray block(64 * 1024, 'e');
    while (fd >= 0 && !stop) {
      const ssize_t n = ::write(fd, block.constData(), static_cast<size_t>(block.size()));
      if (n > 0) {
        written += n;
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
      } else {
        break;  // EPIPE: the reader has closed its end
      }
    }
    if (fd >= 0)
      ::close(fd);
  });

  TForm1& f = Start();
  stop = true;
  writer.join();
  sigaction(SIGPIPE, &previous, nullptr);

  const QStringList values = Values(f);
  EXPECT_EQ(values[0], QString(32767, u'e')) << "the line as far as it was read";
  for (int k = 1; k < kConfigValueCount; ++k)
    EXPECT_EQ(values[k], DefaultAt(k + 1)) << "line " << k + 1;
  // What the writer got rid of: the bytes read plus at most what the pipe held.
  EXPECT_GE(written.load(), kMaxReadBytes);
  EXPECT_LE(written.load(), kMaxReadBytes + 2 * kMiB);
  ExpectBoundedMemory();
  CloseAndCheckTheWrittenFile();
  struct stat info {};
  ASSERT_EQ(::stat(fifo.constData(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the close replaced the pipe with a file";
}

}  // namespace
