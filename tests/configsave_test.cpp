// Saving config.txt as an ordinary user: the file's own permissions decide, as they would for
// writing the file itself. Root ignores permissions, so under root each case runs the window
// as the unprivileged user 65534 (setpriv); under any other user it runs as that user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "formprobe.h"

namespace {

constexpr uid_t kNobody = 65534;

QByteArray ConfigBytes(const QByteArray& firstLine) {
  QByteArray bytes = firstLine + "\r\n1\r\n";
  for (int i = 2; i <= 20; ++i)
    bytes += "Button1\r\n1\r\n";
  for (int j = 1; j <= 30; ++j)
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

  TRun Run(const QString& dir, const QString& caption) {
    QProcess process;
    QStringList args = {dir, caption};
    QString program = probe;
    if (asRoot) {
      args.prepend(probe);
      args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + args;
      program = QStringLiteral("setpriv");
    }
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(60000)) << "the probe did not end";
    TRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
  }

  const bool asRoot = ::geteuid() == 0;
  QTemporaryDir top{QStringLiteral("/tmp/kelmora-save-XXXXXX")};
  QString probe;
  QStringList dirs;
};

struct stat StatOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info;
}

TEST_F(ConfigSaveTest, TheFilesOwnPermissionsDecideWhetherTheCloseSaves) {
  const QByteArray old = ConfigBytes("old");
  const struct Case {
    const char* name;
    bool dirWritable;
    mode_t fileMode;
    bool saved;
    bool sameFile;  // rewritten in place rather than replaced
  } cases[] = {
      {"readonly-file", true, 0444, false, true},
      {"unreadable-file", true, 0000, false, true},
      {"readonly-dir", false, 0644, true, true},
      {"writable", true, 0640, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = MakeDir(QString::fromLatin1(c.name));
    const QString path = QDir(dir).filePath(QStringLiteral("config.txt"));
    PutOwnFile(path, old, c.fileMode);
    Seal(dir, c.dirWritable);
    const struct stat before = StatOf(path);

    const TRun run = Run(dir, QStringLiteral("saved"));
    SCOPED_TRACE((run.output + run.errors).toStdString());
    const struct stat after = StatOf(path);
    if (c.saved) {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.output, "closed\n");
      EXPECT_EQ(FileBytes(path), ConfigBytes("saved"));
    } else {
      EXPECT_EQ(run.exitCode, 1) << "the window stays open";
      EXPECT_EQ(run.output, "error: Cannot create file " + path + ".\n");
      EXPECT_EQ(FileBytes(path), old) << "the protected file is untouched";
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    EXPECT_EQ(after.st_ino == before.st_ino, c.sameFile);
    EXPECT_EQ(after.st_mode, before.st_mode) << "permissions kept";
    EXPECT_EQ(after.st_uid, before.st_uid) << "owner kept";
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"config.txt"}));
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
    const TRun run = Run(dir, QStringLiteral("saved"));
    SCOPED_TRACE((run.output + run.errors).toStdString());
    EXPECT_EQ(run.exitCode, writable ? 0 : 1);
    EXPECT_EQ(FileBytes(path), writable ? ConfigBytes("saved") : QByteArray("<missing>"));
  }
}

}  // namespace
