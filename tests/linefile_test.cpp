// Line files: the read form (CR LF, CR, LF, NUL, no empty last line), the bounded read, the
// choice of encoding, and a write that never damages the old file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <csignal>

#include "application.h"
#include "linefile.h"
#include "saverecord.h"

namespace {

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return "<missing>";
  return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

class LineFileTest : public ::testing::Test {
 protected:
  QString Path(const QString& name = QStringLiteral("config.txt")) const {
    return dir.filePath(name);
  }
  TLineFile Read(const QByteArray& bytes, int maxLines = 160) {
    WriteBytes(Path(), bytes);
    return ReadLineFile(Path(), maxLines);
  }
  QTemporaryDir dir;
};

TEST_F(LineFileTest, ReadFormCutsLinesLikeTheStringList) {
  const struct {
    QByteArray bytes;
    QStringList lines;
  } cases[] = {
      {QByteArray("a\r\nb\r\n"), {"a", "b"}},
      {QByteArray("a\nb\n"), {"a", "b"}},
      {QByteArray("a\rb\r"), {"a", "b"}},
      {QByteArray("a\r\nb"), {"a", "b"}},
      {QByteArray("a\n\rb"), {"a", "", "b"}},  // LF then CR: two breaks
      {QByteArray("a\r\r\nb"), {"a", "", "b"}},
      {QByteArray("a\r\n\r\nb\r\n"), {"a", "", "b"}},
      {QByteArray("\r\n"), {""}},
      {QByteArray("\n\n"), {"", ""}},
      {QByteArray(""), {}},
      {QByteArray("   \r\n x \t\r\n"), {"   ", " x \t"}},  // kept as is, untrimmed
      {QByteArray("a\0b\r\nc", 6), {"a"}},                 // NUL ends the text
      {QByteArray("a\r\n\0b", 5), {"a"}},                  // a NUL starts no line
      {QByteArray("a\r\0b", 4), {"a"}},
      {QByteArray("\0abc", 4), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.toHex().toStdString());
    const TLineFile file = Read(c.bytes);
    EXPECT_EQ(file.lines, c.lines);
    EXPECT_EQ(file.encoding, TTextEncoding::Utf8);
  }
}

TEST_F(LineFileTest, StopsAfterTheLinesAskedFor) {
  QByteArray bytes;
  for (int k = 1; k <= 170; ++k)
    bytes += "v" + QByteArray::number(k) + "\r\n";
  const TLineFile file = Read(bytes);
  ASSERT_EQ(file.lines.size(), 160);
  EXPECT_EQ(file.lines.front(), "v1");
  EXPECT_EQ(file.lines.back(), "v160");
  // Invalid bytes after the lines read are never looked at.
  const TLineFile tail = Read(QByteArray("a\r\nb\r\n\xff\xfe"), 2);
  EXPECT_EQ(tail.lines, QStringList({"a", "b"}));
  EXPECT_EQ(tail.encoding, TTextEncoding::Utf8);
}

TEST_F(LineFileTest, CutsAHugeLineAndKeepsReadingTheNextOnes) {
  QByteArray bytes(10 * 1024 * 1024, 'w');
  bytes += "\r\nnext\r\n";
  const TLineFile file = Read(bytes);
  ASSERT_EQ(file.lines.size(), 2);
  EXPECT_EQ(file.lines[0], QString(kMaxLineBytes, u'w'));
  EXPECT_EQ(file.lines[1], "next");
  // A cut through a multi-byte character does not make the file look like GB18030.
  QByteArray chinese;
  while (chinese.size() < kMaxLineBytes + 10)
    chinese += "设";
  const TLineFile cut = Read(chinese + "\n设置\n");
  EXPECT_EQ(cut.encoding, TTextEncoding::Utf8);
  ASSERT_EQ(cut.lines.size(), 2);
  EXPECT_EQ(cut.lines[0], QString(kMaxLineBytes / 3, QChar(u'设')));
  EXPECT_EQ(cut.lines[1], QStringLiteral("设置"));
}

TEST_F(LineFileTest, Utf8StaysUtf8AndCodePage936TextIsGb18030) {
  const TLineFile utf8 = Read(QByteArray("操作\r\n\xEF\xBB\xBFx\r\n"));
  EXPECT_EQ(utf8.encoding, TTextEncoding::Utf8);
  EXPECT_EQ(utf8.lines, QStringList({QStringLiteral("操作"), QStringLiteral("\uFEFFx")}));

  // "操作" and "设置" in code page 936, and U+20000 as a four-byte GB18030 sequence.
  const TLineFile gb =
      Read(QByteArray("\xB2\xD9\xD7\xF7\r\nabc\r\n\xC9\xE8\xD6\xC3\r\n\x95\x32\x82\x36"));
  EXPECT_EQ(gb.encoding, TTextEncoding::Gb18030);
  EXPECT_EQ(gb.lines, QStringList({QStringLiteral("操作"), "abc", QStringLiteral("设置"),
                                   QString::fromUcs4(U"\U00020000")}));
}

// Saves `lines` as a new file in `encoding`, as the program saves a file it read in it; true
// unless the save failed.
bool Save(const QString& path, const QStringList& lines, TTextEncoding encoding) {
  TLineFile fresh;
  fresh.encoding = encoding;
  return SaveLineFile(path, lines, fresh).kind != TSaveResult::Failed;
}

TEST_F(LineFileTest, Gb18030FileIsWrittenBackByteForByte) {
  const QByteArray bytes(
      "\xB2\xD9\xD7\xF7\r\n1\r\n\xC9\xE8\xD6\xC3 1\r\n\x95\x32\x82\x36\r\n\r\nplain\r\n");
  const TLineFile file = Read(bytes);
  ASSERT_EQ(file.encoding, TTextEncoding::Gb18030);
  EXPECT_TRUE(Save(Path(), file.lines, file.encoding));
  EXPECT_EQ(ReadBytes(Path()), bytes);
}

TEST_F(LineFileTest, WritesEveryLineWithCrLf) {
  EXPECT_TRUE(Save(Path(), {"a", "", "  ", QStringLiteral("设置")}, TTextEncoding::Utf8));
  EXPECT_EQ(ReadBytes(Path()), QByteArray("a\r\n\r\n  \r\n设置\r\n"));
  EXPECT_TRUE(Save(Path(), {QStringLiteral("设置")}, TTextEncoding::Gb18030));
  EXPECT_EQ(ReadBytes(Path()), QByteArray("\xC9\xE8\xD6\xC3\r\n"));
  EXPECT_TRUE(Save(Path(), {}, TTextEncoding::Utf8));
  EXPECT_EQ(ReadBytes(Path()), QByteArray());
}

// A text that still holds a break or a NUL is written as one line, each break a space, in
// every encoding: the file keeps one value a line, and reads back as many lines as it got.
TEST_F(LineFileTest, ALineHoldingABreakIsWrittenAsOneLine) {
  const QString nul(QChar(u'\0'));
  const QStringList lines = {"Pump A\r\nPump B",         "5\r6", "a\nb", "\n\r", "x" + nul + "y",
                             QStringLiteral("设\r\n置"), "end"};
  const QStringList read = {"Pump A Pump B",         "5 6", "a b", "  ", "x y",
                            QStringLiteral("设 置"), "end"};
  for (TTextEncoding encoding :
       {TTextEncoding::Utf8, TTextEncoding::Gb18030, TTextEncoding::Cp936, TTextEncoding::Latin1}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    ASSERT_TRUE(Save(Path(), lines, encoding));
    const QByteArray bytes = ReadBytes(Path());
    EXPECT_EQ(bytes.count("\r\n"), lines.size());
    EXPECT_EQ(bytes.count('\r') + bytes.count('\n'), 2 * lines.size());
    EXPECT_FALSE(bytes.contains('\0'));
    if (encoding != TTextEncoding::Latin1) {  // which has no 设 or 置
      EXPECT_EQ(Read(bytes).lines, read);
    }
  }
}

TEST_F(LineFileTest, MissingFileCannotBeRead) {
  EXPECT_THROW(ReadLineFile(Path(QStringLiteral("absent.txt")), 160), Exception);
  EXPECT_THROW(ReadLineFile(dir.path(), 160), Exception);  // a directory
}

void ExpectCreateError(const QString& path, const QStringList& lines) {
  EXPECT_FALSE(Save(path, lines, TTextEncoding::Utf8)) << "no error for " << path.toStdString();
}

TEST_F(LineFileTest, SaveWhereNoFileCanBeCreatedFails) {
  WriteBytes(Path(QStringLiteral("plainfile")), "x");
  const QString path = dir.filePath(QStringLiteral("plainfile/config.txt"));
  ExpectCreateError(path, {"a"});
  EXPECT_EQ(ReadBytes(Path(QStringLiteral("plainfile"))), QByteArray("x"));
}

// The disk fills up half-way through the save: the old file is untouched and no partial file
// is left behind. A file-size limit stands in for the full disk; it binds root too.
TEST_F(LineFileTest, FailureWhileWritingLeavesTheOldFileWhole) {
  const QByteArray old = "old line 1\r\nold line 2\r\n";
  WriteBytes(Path(), old);
  QStringList lines;
  for (int k = 0; k < 160; ++k)
    lines << QStringLiteral("a rather long caption %1").arg(k);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_FALSE(Save(Path(), lines, TTextEncoding::Utf8)) << "the write did not fail";
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(ReadBytes(Path()), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("config.txt")}));
}

TEST_F(LineFileTest, SaveReplacesTheFileAndKeepsItsPermissions) {
  WriteBytes(Path(), "a much longer old content than the new one\r\n");
  ASSERT_TRUE(
      QFile::setPermissions(Path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
  EXPECT_TRUE(Save(Path(), {"new"}, TTextEncoding::Utf8));
  EXPECT_EQ(ReadBytes(Path()), QByteArray("new\r\n"));
  EXPECT_EQ(QFile::permissions(Path()) & 0x7077,  // owner, group and others
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"config.txt"}));
}

TEST_F(LineFileTest, SaveThroughALinkReplacesTheFileBehindIt) {
  WriteBytes(Path(QStringLiteral("real.txt")), "old\r\n");
  ASSERT_TRUE(QFile::link(Path(QStringLiteral("real.txt")), Path()));
  EXPECT_TRUE(Save(Path(), {"new"}, TTextEncoding::Utf8));
  EXPECT_TRUE(QFileInfo(Path()).isSymLink());
  EXPECT_EQ(ReadBytes(Path(QStringLiteral("real.txt"))), QByteArray("new\r\n"));
}

}  // namespace

namespace {

// Files that are not UTF-8: read in the first encoding that gives back every byte, and written
// back byte for byte where the text was not changed; a changed line is written in that encoding.
TEST_F(LineFileTest, EveryEncodingSurvivesAnUnchangedWriteByteForByte) {
  struct Case {
    const char* name;
    QByteArray bytes;
    TTextEncoding encoding;
    QString firstLine;    // as read
    QString edited;       // typed over line 2
    QByteArray editedAs;  // its bytes in the file's encoding
  };
  const Case cases[] = {
      {"Latin-1", QByteArray("caf\xE9 au lait\r\n1\r\nna\xEFve\r\n"), TTextEncoding::Latin1,
       QStringLiteral("café au lait"), QStringLiteral("é"), QByteArray("\xE9")},
      {"code page 936 with the euro sign 0x80",
       QByteArray("\x80 5\r\n1\r\n\xB2\xD9\xD7\xF7\x80\r\n"), TTextEncoding::Cp936,
       QStringLiteral("€ 5"), QStringLiteral("€操"), QByteArray("\x80\xB2\xD9")},
      {"bytes invalid in UTF-8, GB18030 and code page 936 alike",
       QByteArray("\xFF\xFE\x80\x81\r\nabc\xC3\r\n\xB2\xD9\x7F\xFF\r\n"), TTextEncoding::Latin1,
       QString::fromLatin1("\xFF\xFE\x80\x81"), QStringLiteral("ÿ"), QByteArray("\xFF")},
      {"GB18030 with a four-byte sequence", QByteArray("\x95\x32\x82\x36\r\n1\r\n"),
       TTextEncoding::Gb18030, QString::fromUcs4(U"\U00020000"), QStringLiteral("设"),
       QByteArray("\xC9\xE8")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLineFile file = Read(c.bytes);
    EXPECT_EQ(file.encoding, c.encoding);
    ASSERT_GE(file.lines.size(), 2);
    EXPECT_EQ(file.lines[0], c.firstLine);

    EXPECT_NE(SaveLineFile(Path(), file.lines, file).kind, TSaveResult::Failed);
    EXPECT_EQ(ReadBytes(Path()), c.bytes);

    QStringList edited = file.lines;
    edited[1] = c.edited;
    WriteBytes(Path(), c.bytes);
    EXPECT_NE(SaveLineFile(Path(), edited, file).kind, TSaveResult::Failed);
    QByteArray expected = c.bytes;
    const qsizetype lineTwo = expected.indexOf("\r\n") + 2;
    expected.replace(lineTwo, expected.indexOf("\r\n", lineTwo) - lineTwo, c.editedAs);
    EXPECT_EQ(ReadBytes(Path()), expected);
  }
}

// A line kept unchanged keeps its bytes, a byte-order mark included; a line the file did not
// have is written in the file's encoding.
TEST_F(LineFileTest, UnchangedLinesKeepTheirBytesAndLinesBeyondTheFileAreEncoded) {
  const QByteArray bytes("\xEF\xBB\xBFx\r\n1\r\n");
  const TLineFile file = Read(bytes);
  ASSERT_EQ(file.encoding, TTextEncoding::Utf8);
  EXPECT_NE(SaveLineFile(Path(), {file.lines[0], file.lines[1], QStringLiteral("设置")}, file).kind,
            TSaveResult::Failed);
  EXPECT_EQ(ReadBytes(Path()), bytes + QByteArray("设置\r\n"));
}

// Every state a save in place passes through reads as the old or the new content: the record
// written after the old text up to any length, the new text written over the start up to any
// length, with the record whole; and a record that is not whole (cut, damaged, a trailer that
// does not add up) leaves the old text as it reads without one.
TEST_F(LineFileTest, AFileCutShortInItsSaveInPlaceReadsAsTheOldOrTheNewContent) {
  const QByteArray oldText = "old caption\r\n1\r\n\xe4\xb8\xad\xe6\x96\x87\r\n";
  const QStringList oldLines = {"old caption", "1", QStringLiteral("中文")};
  for (const QByteArray& newText :
       {QByteArray("new\r\n2\r\n"), QByteArray("a much longer new caption\r\n2\r\n3\r\n4\r\n")}) {
    SCOPED_TRACE(newText.toStdString());
    const QStringList newLines =
        QString::fromUtf8(newText).split("\r\n").mid(0, newText.count('\n'));
    const QByteArray record = SaveRecordAfter(oldText.size(), newText);
    for (qsizetype cut = 0; cut <= record.size(); ++cut) {
      const TLineFile read = Read(oldText + record.left(cut));
      EXPECT_EQ(read.lines, cut == record.size() ? newLines : oldLines) << "record cut at " << cut;
    }
    for (qsizetype written = 0; written <= newText.size(); ++written) {
      QByteArray state = oldText + record;
      state.replace(0, written, newText.left(written));
      EXPECT_EQ(Read(state).lines, newLines) << "new text written up to " << written;
    }
    QByteArray damaged = oldText + record;
    damaged[oldText.size() + record.size() / 2] ^= 1;
    EXPECT_EQ(Read(damaged).lines, oldLines) << "a damaged record";
    EXPECT_EQ(Read(oldText + "x" + record).lines, oldLines + QStringList{"x"})
        << "a trailer whose offset does not add up";
  }
}

// The new files that killed saves left beside a file: removed only where the name is one a save
// gives, the process in it has ended (or is this one), and the entry is a regular file.
TEST_F(LineFileTest, StaleNewFilesOfEndedSavesAreRemovedAndNothingElse) {
  const pid_t ended = fork();
  if (ended == 0)
    _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const QString gone = QString::number(ended);
  const QString self = QString::number(getpid());
  const QString living = QString::number(getppid());
  struct TCase {
    QString name;
    enum { File, Folder, Link } kind;
    bool removed;
  };
  const TCase cases[] = {
      {"config.txt.tmp-" + gone + "-0", TCase::File, true},
      {"config.txt.tmp-" + gone + "-17", TCase::File, true},
      {"config.txt.tmp-" + self + "-3", TCase::File, true},
      {"config.txt.tmp-" + living + "-0", TCase::File, false},
      {"config.txt.tmp-" + gone + "-0-1", TCase::File, false},
      {"config.txt.tmp-" + gone + "-", TCase::File, false},
      {"config.txt.tmp-x" + gone + "-0", TCase::File, false},
      {"config.txt.tmp--" + gone + "-0", TCase::File, false},
      {"other.txt.tmp-" + gone + "-0", TCase::File, false},
      {"config.txt.tmp-" + gone + "-1", TCase::Folder, false},
      {"config.txt.tmp-" + gone + "-2", TCase::Link, false},
  };
  WriteBytes(Path(), "kept\r\n");
  for (const TCase& c : cases) {
    const QString path = Path(c.name);
    if (c.kind == TCase::File)
      WriteBytes(path, "left\r\n");
    else if (c.kind == TCase::Folder)
      ASSERT_TRUE(QDir().mkdir(path));
    else
      ASSERT_TRUE(QFile::link(Path(), path));
  }
  EXPECT_EQ(RemoveStaleSaves(Path()), 3);
  for (const TCase& c : cases)
    EXPECT_EQ(QFileInfo(Path(c.name)).exists() || QFileInfo(Path(c.name)).isSymLink(), !c.removed)
        << c.name.toStdString();
  EXPECT_EQ(ReadBytes(Path()), "kept\r\n");
}

}  // namespace
