// Saving config.txt as an ordinary user: the file's own permissions decide, as they would for
// writing the file itself; a close that would change nothing writes nothing; two copies keep
// each other's changes; a full disk and links leave the user's file whole. Root ignores
// permissions, so under root each case runs the window as the unprivileged user 65534
// (setpriv); under any other user it runs as that user.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "formprobe.h"
#include "linefile.h"
#include "procstats.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

constexpr uid_t kNobody = 65534;

QByteArray ConfigBytes(const QByteArray& firstLine) {
  QByteArray bytes = firstLine + "\r\n1\r\n";
  for (int i = 2; i <= kPushButtonCount; ++i)
    bytes += "Button1\r\n1\r\n";
  for (int j = 1; j <= kToggleButtonCount; ++j)
    bytes += "UpCaption\r\n1\r\nDownCaption\r\n1\r\n";
  return bytes;
}

struct TRun {
  int exitCode = -1;
  QString output;  // the boxes and "closed"
  QString errors;  // the platform's own messages
};

class ConfigSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(top.isValid());
    // The other user must reach the probe and the case directories.
    ASSERT_EQ(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    probe = top.filePath(QStringLiteral("saveprobe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KELMORA_SAVEPROBE), probe));
    ASSERT_EQ(::chmod(QFile::encodeName(probe).constData(), 0755), 0);
    saver = top.filePath(QStringLiteral("saver"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KELMORA_SAVER), saver));
    ASSERT_EQ(::chmod(QFile::encodeName(saver).constData(), 0755), 0);
  }

  // A directory for one case; Seal then makes it one the user cannot write, where asked.
  QString MakeDir(const QString& name) {
    const QString path = top.filePath(name);
    EXPECT_TRUE(QDir().mkdir(path));
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    dirs << path;
    return path;
  }

  // Under root a writable directory is the other user's and one it may not write stays
  // root's; under any other user the directory loses its write permission.
  void Seal(const QString& dir, bool writable) {
    const QByteArray name = QFile::encodeName(dir);
    if (asRoot && writable) {
      ASSERT_EQ(::chown(name.constData(), kNobody, kNobody), 0);
    }
    if (!asRoot && !writable) {
      ASSERT_EQ(::chmod(name.constData(), 0555), 0);
    }
  }

  // A file of the user's own (the other user's under root).
  void PutOwnFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    PutFile(path, bytes);
    const QByteArray name = QFile::encodeName(path);
    if (asRoot) {
      ASSERT_EQ(::chown(name.constData(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(name.constData(), mode), 0);
  }

  void TearDown() override {
    for (const QString& dir : dirs)
      ::chmod(QFile::encodeName(dir).constData(), 0755);  // so that it can be removed
  }

  // Starts the probe on `dir` with `args`, as the other user under root.
  std::unique_ptr<QProcess> Start(const QString& dir, const QStringList& args) {
    return StartAsUser(probe, QStringList{dir} + args);
  }

  std::unique_ptr<QProcess> StartAsUser(const QString& helper, const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    QStringList all = args;
    QString program = helper;
    if (asRoot) {
      all.prepend(helper);
      all = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + all;
      program = QStringLiteral("setpriv");
    }
    process->start(program, all);
    return process;
  }

  static TRun Finish(QProcess& process) {
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000)) << "the probe did not end";
    TRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

  // One session: `caption` (none when null) typed over push button 1's, then the close.
  TRun Run(const QString& dir, const char* caption) {
    const auto process = Start(dir, caption != nullptr ? QStringList{caption} : QStringList{});
    return Finish(*process);
  }

  const bool asRoot = ::geteuid() == 0;
  QTemporaryDir top{QStringLiteral("/tmp/kelmora-save-XXXXXX")};
  QString probe;
  QString saver;
  QStringList dirs;
};

struct stat StatOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info;
}

// Watches a file for anything that opens it for writing, changes it, or replaces it.
class TWriteWatch {
 public:
  explicit TWriteWatch(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(
                  fd_, QFile::encodeName(path).constData(),
                  IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF),
              0);
  }
  ~TWriteWatch() { ::close(fd_); }

  // Each event seen so far, by name; a read-only open shows as "open" alone.
  QStringList Events() const {
    QStringList names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0)
        return names;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const uint32_t mask = event->mask;
        if ((mask & IN_OPEN) != 0)
          names << "open";
        if ((mask & IN_CLOSE_WRITE) != 0)
          names << "closed after writing";
        if ((mask & IN_MODIFY) != 0)
          names << "modified";
        if ((mask & IN_ATTRIB) != 0)
          names << "attributes";
        if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
          names << "replaced";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST_F(ConfigSaveTest, TheFilesOwnPermissionsDecideWhetherTheCloseSaves) {
  const QByteArray old = ConfigBytes("old");
  // Files that differ from what a save writes only in form: what they show is what the save
  // would keep, so nothing the user did is in them.
  const QByteArray lf = QByteArray(old).replace("\r\n", "\n");
  const QByteArray hex = QByteArray(old).replace("old\r\n1\r\n", "old\r\n0x41\r\n");
  const QByteArray tenLines = old.left(old.indexOf("UpCaption"));
  const QByteArray extraLine = old + "line 161\r\n";
  const QByteArray noFinalBreak = old.chopped(2);
  enum Outcome {
    Written,    // the new content, in place or by a new file
    Untouched,  // nothing to save: the file is not even opened for writing
    Refused,    // the box with the cause, the window stays open, the file as it was
    Unsaved,    // nothing the user did is lost: the window closes, the cause on standard
                // error, the file as it was
  };
  const struct Case {
    const char* name;
    bool dirWritable;
    mode_t fileMode;
    const char* caption;  // typed over push button 1's; null: nothing edited
    Outcome outcome;
    bool sameFile;  // rewritten in place (or left) rather than replaced
    QByteArray content;
  } cases[] = {
      {"readonly-file", true, 0444, "saved", Refused, true, old},
      {"unreadable-file", true, 0000, "saved", Refused, true, old},
      {"readonly-dir", false, 0644, "saved", Written, true, old},
      {"writable", true, 0640, "saved", Written, false, old},
      // A complete file that the close would write as it is: nothing to save, whatever the
      // permissions, so a read-only file never keeps the user from closing.
      {"readonly-file-unedited", true, 0444, nullptr, Untouched, true, old},
      {"readonly-both-unedited", false, 0444, nullptr, Untouched, true, old},
      {"readonly-dir-unedited", false, 0644, nullptr, Untouched, true, old},
      {"writable-unedited", true, 0640, nullptr, Untouched, true, old},
      // What cannot be read cannot be compared: the save is tried and fails, but the user
      // changed nothing, so the window closes.
      {"unreadable-file-unedited", true, 0000, nullptr, Unsaved, true, old},
      // Other forms of the same values: the save would write them anew and cannot.
      {"lf-ends-unedited", true, 0444, nullptr, Unsaved, true, lf},
      {"hex-command-unedited", true, 0444, nullptr, Unsaved, true, hex},
      {"ten-lines-unedited", true, 0444, nullptr, Unsaved, true, tenLines},
      {"line-161-unedited", false, 0444, nullptr, Unsaved, true, extraLine},
      {"no-final-break-unedited", true, 0444, nullptr, Unsaved, true, noFinalBreak},
      {"lf-ends-edited", true, 0444, "saved", Refused, true, lf},
      {"ten-lines-edited", false, 0444, "saved", Refused, true, tenLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = MakeDir(QString::fromLatin1(c.name));
    const QString path = QDir(dir).filePath(QStringLiteral("config.txt"));
    PutOwnFile(path, c.content, c.fileMode);
    Seal(dir, c.dirWritable);
    const struct stat before = StatOf(path);
    const TWriteWatch watch(path);

    const TRun run = Run(dir, c.caption);
    SCOPED_TRACE((run.output + run.errors).toStdString());
    const struct stat after = StatOf(path);
    const QString cause = "config.txt: " + path + ": Permission denied\n";
    switch (c.outcome) {
      case Written:
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, "closed\n");
        EXPECT_EQ(FileBytes(path), ConfigBytes(c.caption));
        break;
      case Untouched:
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, "closed\n");
        EXPECT_EQ(FileBytes(path), c.content);
        EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim));
        EXPECT_TRUE(SameTime(after.st_ctim, before.st_ctim));
        EXPECT_EQ(watch.Events().filter(QRegularExpression("writ|modif|attrib|replac")),
                  QStringList());
        break;
      case Refused:
        EXPECT_EQ(run.exitCode, 1) << "the window stays open";
        EXPECT_EQ(run.output, "error: Cannot create file " + path + ". Permission denied.\n");
        EXPECT_TRUE(run.errors.contains(cause));
        EXPECT_EQ(FileBytes(path), c.content) << "the protected file is untouched";
        EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim));
        break;
      case Unsaved:
        EXPECT_EQ(run.exitCode, 0) << "the window closes";
        EXPECT_EQ(run.output, "closed\n") << "no box";
        EXPECT_TRUE(run.errors.contains(cause));
        EXPECT_EQ(FileBytes(path), c.content);
        EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim));
        break;
    }
    EXPECT_EQ(after.st_ino == before.st_ino, c.sameFile);
    EXPECT_EQ(after.st_mode, before.st_mode) << "permissions kept";
    EXPECT_EQ(after.st_uid, before.st_uid) << "owner kept";
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"config.txt"}));
  }
}

// Any config.txt at all, read-only and never edited, lets the window close and stays as it
// is; one value typed over makes the close keep the window open with the cause in its box.
// Random files: any number of lines, each a caption or a command in any form, any line end,
// with or without a final break.
TEST_F(ConfigSaveTest, AReadOnlyFileTrapsTheWindowOnlyWhenAnEditWouldBeLost) {
  const unsigned seed = qEnvironmentVariableIsSet("KELMORA_SEED")
                            ? qEnvironmentVariableIntValue("KELMORA_SEED")
                            : std::random_device{}();
  std::printf("seed %u (KELMORA_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const values[] = {"Button1", "1",   "0x41", "$41",  " 7",        "-1",
                                "300",     "abc", "",     "007",  "UpCaption", "DownCaption",
                                "+5",      "x7F", "  ",   "按钮", "2147483648"};
  const char* const ends[] = {"\r\n", "\n", "\r"};
  for (int trial = 0; trial < 16; ++trial) {
    QByteArray content;
    const int count = pick(172);
    for (int k = 0; k < count; ++k)
      content += QByteArray(values[pick(std::size(values))]) + ends[pick(std::size(ends))];
    if (pick(3) == 0 && content.endsWith('\n'))
      content.chop(content.endsWith("\r\n") ? 2 : 1);
    const bool edited = trial % 2 == 1;
    const int line = 2 * pick(20) + 1;  // a push button's caption
    SCOPED_TRACE(QStringLiteral("trial %1: %2 lines%3")
                     .arg(trial)
                     .arg(count)
                     .arg(edited ? QStringLiteral(", line %1 edited").arg(line) : QString())
                     .toStdString());
    const QString dir = MakeDir(QStringLiteral("random-%1").arg(trial));
    const QString path = QDir(dir).filePath(QStringLiteral("config.txt"));
    PutOwnFile(path, content, 0444);
    Seal(dir, pick(2) == 0);
    QStringList args;
    if (edited)
      args << "--type" << QStringLiteral("%1=typed %2").arg(line).arg(trial);
    const TRun run = Finish(*Start(dir, args));
    SCOPED_TRACE((run.output + run.errors).toStdString());
    EXPECT_EQ(FileBytes(path), content) << "the file stays as it is";
    if (edited) {
      EXPECT_EQ(run.exitCode, 1) << "the window stays open";
      EXPECT_EQ(run.output, "error: Cannot create file " + path + ". Permission denied.\n");
    } else {
      EXPECT_EQ(run.exitCode, 0) << "the window closes";
      EXPECT_EQ(run.output, "closed\n");
    }
    if (HasFailure())
      break;
  }
}

// The user may always create config.txt where none is yet and the directory allows it, and
// never where the directory refuses it.
TEST_F(ConfigSaveTest, ANewFileNeedsAWritableDirectory) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    const QString dir = MakeDir(writable ? QStringLiteral("writable") : QStringLiteral("readonly"));
    Seal(dir, writable);
    const QString path = QDir(dir).filePath(QStringLiteral("config.txt"));
    const TRun run = Run(dir, "saved");
    SCOPED_TRACE((run.output + run.errors).toStdString());
    EXPECT_EQ(run.exitCode, writable ? 0 : 1);
    EXPECT_EQ(FileBytes(path), writable ? ConfigBytes("saved") : QByteArray("<missing>"));
  }
}

// config.txt may be a link to the file kept elsewhere: the save goes to the file at the end of
// the links, creating it where it is missing, and the links stay links.
TEST_F(ConfigSaveTest, ALinkIsWrittenThroughAndStaysALink) {
  const struct Case {
    const char* name;
    const char* link;    // what config.txt points to
    const char* second;  // "store/second" points to this; null: no second link
    const char* target;  // the file the content lands in, relative to the case's directory
    bool targetExists;
  } cases[] = {
      {"dangling-relative", "store/real.txt", nullptr, "store/real.txt", false},
      {"dangling-chain", "store/second", "real.txt", "store/real.txt", false},
      {"dangling-absolute", "@/store/real.txt", nullptr, "store/real.txt", false},
      {"existing", "store/real.txt", nullptr, "store/real.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = MakeDir(QString::fromLatin1(c.name));
    const QString store = MakeDir(QString::fromLatin1(c.name) + "/store");
    const QString path = QDir(dir).filePath(QStringLiteral("config.txt"));
    const QString target = QDir(dir).filePath(QString::fromLatin1(c.target));
    QString link = QString::fromLatin1(c.link);
    link.replace("@", dir);
    ASSERT_TRUE(QFile::link(link, path));
    if (c.second != nullptr) {
      ASSERT_TRUE(QFile::link(QString::fromLatin1(c.second), store + "/second"));
    }
    if (c.targetExists)
      PutOwnFile(target, ConfigBytes("old"), 0644);
    Seal(dir, true);
    Seal(store, true);

    const TRun run = Run(dir, "saved");
    SCOPED_TRACE((run.output + run.errors).toStdString());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "closed\n");
    EXPECT_EQ(QFileInfo(path).symLinkTarget(),
              QFileInfo(link.startsWith('/') ? link : QDir(dir).filePath(link)).absoluteFilePath())
        << "config.txt is still the link";
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(FileBytes(target), ConfigBytes("saved"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"config.txt"}));
  }
}

// Two copies of the program started from the same folder, each with its own changes, closed in
// either order: each keeps the other's changes, and a value both changed is the later one's.
// A value typed away and back again is no change.
class TwoCopiesTest : public ConfigSaveTest, public ::testing::WithParamInterface<bool> {};

QByteArray WithLines(const QByteArray& file, const QMap<int, QByteArray>& lines) {
  QList<QByteArray> all = file.split('\n');
  for (auto it = lines.begin(); it != lines.end(); ++it)
    all[it.key() - 1] = it.value() + "\r";
  return all.join('\n');
}

TEST_P(TwoCopiesTest, EachKeepsTheOthersChanges) {
  const bool aClosesFirst = GetParam();
  const QString dir = MakeDir(QStringLiteral("shared"));
  const QString path = QDir(dir).filePath(QStringLiteral("config.txt"));
  PutOwnFile(path, ConfigBytes("old"), 0644);
  Seal(dir, true);

  // Caption of push button 4 (line 7), up caption of toggle button 1 (41), command of push
  // button 3 (6, a normalising edit), push button 1's caption (1) changed by both.
  const auto a = Start(dir, {"--wait", "--type", "7=fromA", "--type", "1=A", "--type", "6=300",
                             "--type", "43=again", "--type", "43=DownCaption"});
  ASSERT_TRUE(a->waitForReadyRead(60000));
  ASSERT_EQ(a->readLine(), "loaded\n");
  const auto b =
      Start(dir, {"--wait", "--type", "41=fromB", "--type", "1=B", "--type", "43=fromB"});
  ASSERT_TRUE(b->waitForReadyRead(60000));
  ASSERT_EQ(b->readLine(), "loaded\n");

  QProcess& first = aClosesFirst ? *a : *b;
  QProcess& second = aClosesFirst ? *b : *a;
  first.write("close\n");
  const TRun firstRun = Finish(first);
  SCOPED_TRACE((firstRun.output + firstRun.errors).toStdString());
  second.write("close\n");
  const TRun secondRun = Finish(second);
  SCOPED_TRACE((secondRun.output + secondRun.errors).toStdString());
  EXPECT_EQ(firstRun.output, "closed\n");
  EXPECT_EQ(secondRun.output, "closed\n");

  EXPECT_EQ(
      FileBytes(path),
      WithLines(
          ConfigBytes("old"),
          {{1, aClosesFirst ? "B" : "A"}, {6, "44"}, {7, "fromA"}, {41, "fromB"}, {43, "fromB"}}));
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoCopiesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& order) {
                           return order.param ? "AClosesFirst" : "BClosesFirst";
                         });

// Another program rewrites config.txt while the window is open: every value the user did not
// change is saved as loading that file now would show it, in the written form.
TEST_F(ConfigSaveTest, ValuesNotChangedAreSavedAsTheFileNowLoads) {
  const QString dir = MakeDir(QStringLiteral("rewritten"));
  const QString path = QDir(dir).filePath(QStringLiteral("config.txt"));
  PutOwnFile(path, WithLines(ConfigBytes("old"), {{155, "old155"}}), 0644);
  Seal(dir, true);
  const auto probeRun = Start(dir, {"--wait", "--type", "1=mine"});
  ASSERT_TRUE(probeRun->waitForReadyRead(60000));
  ASSERT_EQ(probeRun->readLine(), "loaded\n");

  // 150 lines ending in LF alone, a GB18030 caption, commands out of byte range, a line longer
  // than an edit holds.
  QList<QByteArray> lines = ConfigBytes("theirs").split('\n').mid(0, 150);
  for (QByteArray& line : lines)
    line.chop(1);                     // the CR
  lines[2] = "\xC9\xE8\xD6\xC3 2";    // 设置 2, caption of push button 2
  lines[1] = "300";                   // command of push button 1: shown as 44
  lines[43] = "300";                  // down command of toggle button 1: shown as it is
  lines[4] = QByteArray(40000, 'w');  // caption of push button 3: an edit holds 32767
  PutFile(path, lines.join('\n') + '\n');

  probeRun->write("close\n");
  const TRun run = Finish(*probeRun);
  SCOPED_TRACE((run.output + run.errors).toStdString());
  EXPECT_EQ(run.output, "closed\n");
  // Lines 151 to 160 are missing from the file now, so they load as the defaults.
  EXPECT_EQ(FileBytes(path), WithLines(ConfigBytes("mine"), {{2, "44"},
                                                             {3, "\xC9\xE8\xD6\xC3 2"},
                                                             {5, QByteArray(32767, 'w')},
                                                             {44, "300"},
                                                             {155, "DownCaption"}}));
}

// A full disk where only config.txt is writable: the save must not cost the old file, which
// stays byte for byte; the box says the save failed and standard error says why. Where the
// folder is writable, the new file beside it fails instead and the old one stays as well.
// Runs on a small file system mounted in a mount namespace of its own, which ends with it.
TEST_F(ConfigSaveTest, AFullDiskLeavesTheOldFileWhole) {
  if (!asRoot)
    GTEST_SKIP() << "mounting a small file system needs root; CI runs this as root";
  // 2 KB of caption: the old file takes one 4 KB page; the new one needs a second.
  const QByteArray old = ConfigBytes(QByteArray(2000, 'o'));
  const QByteArray caption(5000, 'n');
  for (bool dirWritable : {false, true}) {
    SCOPED_TRACE(dirWritable ? "folder writable" : "only the file writable");
    const QString name =
        dirWritable ? QStringLiteral("full-atomic") : QStringLiteral("full-inplace");
    const QString mount = MakeDir(name);
    const QString out = MakeDir(name + "-out");
    PutFile(out + "/old", old);
    const QString app = mount + "/app";
    const QString path = app + "/config.txt";
    const QString script = QStringLiteral(
        "set -e\n"
        "mount -t tmpfs -o size=64k,mode=0755 kelmora-full \"$MNT\"\n"
        "mkdir -m 0755 \"$MNT/app\"\n"
        "cp \"$OUT/old\" \"$MNT/app/config.txt\"\n"
        "chown 65534:65534 \"$MNT/app/config.txt\"\n"
        "chmod 0644 \"$MNT/app/config.txt\"\n"
        "if [ \"$DIRWRITABLE\" = 1 ]; then chown 65534:65534 \"$MNT/app\"; fi\n"
        "dd if=/dev/zero of=\"$MNT/fill\" bs=4096 2>/dev/null || true\n"
        "df -B1 --output=avail \"$MNT\" | tail -1 > \"$OUT/avail\"\n"
        "rc=0\n"
        "setpriv --reuid=65534 --regid=65534 --clear-groups \"$PROBE\" \"$MNT/app\" \"$CAPTION\" "
        ">\"$OUT/stdout\" 2>\"$OUT/stderr\" || rc=$?\n"
        "echo $rc > \"$OUT/rc\"\n"
        "cp \"$MNT/app/config.txt\" \"$OUT/after\"\n"
        "ls -A \"$MNT/app\" > \"$OUT/listing\"\n");
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MNT", mount);
    env.insert("OUT", out);
    env.insert("PROBE", probe);
    env.insert("CAPTION", QString::fromLatin1(caption));
    env.insert("DIRWRITABLE", dirWritable ? "1" : "0");
    shell.setProcessEnvironment(env);
    // A private mount namespace: the mount goes with the shell, however the case ends.
    shell.start("unshare", {"--mount", "--propagation", "private", "sh", "-c", script});
    ASSERT_TRUE(shell.waitForFinished(120000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_EQ(FileBytes(out + "/avail").trimmed(), "0") << "the disk is full";

    const QString output = QString::fromUtf8(FileBytes(out + "/stdout"));
    const QString errors = QString::fromUtf8(FileBytes(out + "/stderr"));
    SCOPED_TRACE((output + errors).toStdString());
    EXPECT_EQ(FileBytes(out + "/rc").trimmed(), "1") << "the window stays open";
    EXPECT_EQ(output, "error: Cannot create file " + path + ". No space left on device.\n")
        << "the box says why";
    EXPECT_TRUE(errors.contains("config.txt: " + path + ": No space left on device\n"));
    const QByteArray after = FileBytes(out + "/after");
    EXPECT_EQ(after.size(), old.size());
    EXPECT_TRUE(after == old) << "the old file is byte for byte as it was";
    EXPECT_EQ(FileBytes(out + "/listing"), "config.txt\n") << "nothing left beside it";
  }
}

// The seed of a run of random trials: KELMORA_TEST_SEED where set, so that a run is replayed.
unsigned TestSeed() {
  if (const char* given = std::getenv("KELMORA_TEST_SEED"))
    return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  return std::random_device()();
}

// A configuration of 7.7 MB: every caption 32,000 Chinese characters (an edit holds 32,767).
QByteArray LongCaptionConfig(std::mt19937& random) {
  std::uniform_int_distribution<int> hanzi(0x4E00, 0x9FA5);
  const auto caption = [&] {
    QString text(32000, QChar());
    for (QChar& c : text)
      c = QChar(hanzi(random));
    return text.toUtf8() + "\r\n";
  };
  QByteArray bytes;
  for (int i = 1; i <= kPushButtonCount; ++i)
    bytes += caption() + "1\r\n";
  for (int j = 1; j <= kToggleButtonCount; ++j)
    bytes += caption() + "1\r\n" + caption() + "1\r\n";
  return bytes;
}

// Watches a folder for the first change a save makes in it: a new file, or a write.
class TFolderWatch {
 public:
  explicit TFolderWatch(const QString& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, QFile::encodeName(dir).constData(), IN_CREATE | IN_MODIFY),
              0);
  }
  ~TFolderWatch() { ::close(fd_); }
  bool WaitForChange() const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 30000) == 1;
  }

 private:
  int fd_;
};

// A save killed at random moments of its writing, again and again, as the other user: the file
// then reads as the old content or as the new, never as a mix, where the folder takes a new
// file and where only the file itself is writable (rewritten in place). The new files that
// the killed saves left beside it are gone after the next close of the window. KELMORA_TEST_SEED
// replays a run.
TEST_F(ConfigSaveTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  const unsigned seed = TestSeed();
  std::printf("seed %u (KELMORA_TEST_SEED=%u replays this run)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  const QByteArray old = LongCaptionConfig(random);
  const QStringList oldLines = QString::fromUtf8(old).split("\r\n").mid(0, kConfigValueCount);
  QStringList newLines = oldLines;
  newLines[0] = QStringLiteral("x");
  // Fewer under the sanitizers, whose saves of the large file take many times as long.
  constexpr int kTrials = kSanitized ? 4 : 16;
  for (bool dirWritable : {false, true}) {
    SCOPED_TRACE(dirWritable ? "folder writable" : "only the file writable");
    const QString dir =
        MakeDir(dirWritable ? QStringLiteral("kill-atomic") : QStringLiteral("kill-inplace"));
    const QString path = dir + "/config.txt";
    PutOwnFile(path, old, 0644);
    Seal(dir, dirWritable);
    // One save, killed `delay` ns after its first change in the folder (never, when negative);
    // returns how long it ran from that change on.
    const auto save = [&](qint64 delay) {
      const TFolderWatch watch(dir);
      const auto process = StartAsUser(saver, {path, QStringLiteral("x")});
      EXPECT_TRUE(process->waitForReadyRead(30000)) << "the saver did not start";
      process->write("\n");
      EXPECT_TRUE(process->waitForBytesWritten(30000));
      EXPECT_TRUE(watch.WaitForChange()) << "the save changed nothing";
      QElapsedTimer since;
      since.start();
      if (delay >= 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(delay));
        ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
      }
      EXPECT_TRUE(process->waitForFinished(30000));
      return since.nsecsElapsed();
    };
    // The kills fall anywhere in the time an uninterrupted save takes, evenly on a logarithmic
    // scale: the writing is over in a few milliseconds, and flushing it to the disk takes the
    // rest.
    const qint64 length = save(-1);
    ASSERT_EQ(ReadLineFile(path, kConfigValueCount).lines, newLines);
    std::uniform_real_distribution<double> scale(std::log(10e3), std::log(double(length)));
    const auto moment = [&](std::mt19937& r) { return static_cast<qint64>(std::exp(scale(r))); };
    int outcomes[3] = {};  // old, new, neither
    for (int trial = 0; trial < kTrials; ++trial) {
      PutFile(path, old);
      const qint64 delay = moment(random);
      save(delay);
      const QStringList after = ReadLineFile(path, kConfigValueCount).lines;
      const int outcome = after == oldLines ? 0 : after == newLines ? 1 : 2;
      ++outcomes[outcome];
      EXPECT_NE(outcome, 2) << "trial " << trial << ", killed " << delay / 1000
                            << " us after the first change (the save takes " << length / 1000
                            << " us): the file reads as neither the old nor the new content";
    }
    std::printf("%s: %d old, %d new, %d neither in %d kills; a save takes %lld us\n",
                dirWritable ? "folder writable" : "in place", outcomes[0], outcomes[1], outcomes[2],
                kTrials, static_cast<long long>(length / 1000));
  }
  // The window's next close removes what the killed saves left beside config.txt.
  const QString dir = top.filePath(QStringLiteral("kill-atomic"));
  PutFile(dir + "/config.txt", ConfigBytes("old"));
  const TRun run = Run(dir, "after the kills");
  EXPECT_EQ(run.exitCode, 0) << (run.output + run.errors).toStdString();
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{"config.txt"});
}

// kelmora.ini as an ordinary user: a port settings file the user cannot write never keeps the
// window from closing; the cause goes to standard error and the file stays as it was. One the
// user can write is rewritten whole in its plain form.
TEST_F(ConfigSaveTest, APortSettingsFileTheUserCannotWriteNeverKeepsTheWindowOpen) {
  // Another form of the settings than a save writes, so the close does try to write it.
  const QByteArray ini =
      "# kept by hand\nport=COM4\nbaud=250000\ndatabits=7\nstopbits=2\nparity=ODD\n";
  const QByteArray plain = "port=COM4\nbaud=250000\ndatabits=7\nstopbits=2\nparity=ODD\ndevice=\n";
  for (const bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "writable" : "read-only");
    const QString dir = MakeDir(writable ? "ini-writable" : "ini-readonly");
    PutOwnFile(QDir(dir).filePath("config.txt"), ConfigBytes("old"), 0644);
    const QString path = QDir(dir).filePath("kelmora.ini");
    PutFile(path, ini);
    if (writable) {
      PutOwnFile(path, ini, 0644);
    } else {
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    }
    Seal(dir, writable);
    const TRun run = Run(dir, nullptr);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.output, "closed\n");
    EXPECT_EQ(FileBytes(path), writable ? plain : ini);
    if (!writable) {
      EXPECT_TRUE(run.errors.contains("kelmora.ini: " + path + ": Permission denied"))
          << run.errors.toStdString();
    }
  }
}

}  // namespace
