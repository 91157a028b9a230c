// The button configuration without a window: what a load shows, which values count as the
// user's changes, the merge of those changes into config.txt as it is on disk at the save
// (a table of a user's change × the value loaded × the file now), the folder's lock that makes
// two saves take turns, the cleanup of killed saves' files, and a failed save.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "buttonconfig.h"
#include "folderlock.h"
#include "linefile.h"
#include "seed.h"

namespace {

// Values by their place in the file (0-based).
constexpr int kCaption3 = 4;        // push button 3's caption
constexpr int kCommand3 = 5;        // push button 3's command: normalises
constexpr int kUpCommand2 = 45;     // toggle button 2's up command: kept as it is
constexpr int kDownCommand11 = 83;  // toggle button 11's down command: kept as it is
constexpr int kUpCommand11 = 81;    // toggle button 11's up command: normalises

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QByteArray("<missing>");
  return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file of `count` lines, line k (0-based) given by `line`, ended by `end`.
QByteArray FileOf(int count, const std::function<QString(int)>& line,
                  const QByteArray& end = "\r\n") {
  QByteArray bytes;
  for (int k = 0; k < count; ++k)
    bytes += line(k).toUtf8() + end;
  return bytes;
}

QString Numbered(int k) {
  return QStringLiteral("v%1").arg(k);
}

TLineFile LinesOf(const QStringList& lines) {
  TLineFile file;
  file.lines = lines;
  return file;
}

class ButtonConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString Path() const { return dir.filePath(QStringLiteral("config.txt")); }
  QStringList SavedLines() const { return ReadLineFile(Path(), 2 * kConfigValueCount).lines; }

  QTemporaryDir dir;
};

TEST(ButtonConfigValues, DefaultsAndNormalisingValuesFollowTheFilesOrder) {
  int normalising = 0;
  for (int k = 0; k < kConfigValueCount; ++k)
    normalising += NormalisingValue(k) ? 1 : 0;
  EXPECT_EQ(normalising, kPushButtonCount + static_cast<int>(kNormalisingToggles.size()));
  struct TCase {
    int k;
    const char* defaultText;
    bool normalises;
  };
  const TCase cases[] = {
      {0, "Button1", false},         {1, "1", true},
      {38, "Button1", false},        {39, "1", true},
      {40, "UpCaption", false},      {41, "1", true},
      {42, "DownCaption", false},    {43, "1", false},
      {kUpCommand2, "1", false},     {kUpCommand11, "1", true},
      {kDownCommand11, "1", false},  {40 + 4 * 20 + 1, "1", true},  // toggle button 21's up command
      {40 + 4 * 21 + 1, "1", false}, {159, "1", false},
      {158, "DownCaption", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ConfigDefault(c.k).toStdString(), c.defaultText) << "value " << c.k;
    EXPECT_EQ(NormalisingValue(c.k), c.normalises) << "value " << c.k;
  }
}

// A load shows each line cut to an edit's length and, in a normalising command, as its byte;
// every value the file lacks keeps its default, and a missing file loads the defaults.
TEST_F(ButtonConfigTest, ALoadShowsTheFilesValuesAndTheDefaultsForTheRest) {
  const QString longCaption(kMaxValueLength + 10, QLatin1Char('w'));
  WriteBytes(Path(), FileOf(
                         84,
                         [&](int k) -> QString {
                           switch (k) {
                             case kCaption3:
                               return longCaption;
                             case kCommand3:
                               return QStringLiteral("300");
                             case kUpCommand2:
                               return QStringLiteral("300");
                             case kUpCommand11:
                               return QStringLiteral("abc");
                             case kDownCommand11 - 1:  // the file ends before kDownCommand11
                               return QStringLiteral("  ");
                             default:
                               return Numbered(k);
                           }
                         },
                         "\n"));
  TButtonConfig config(dir.path());
  EXPECT_EQ(config.ReadPath(), Path());
  EXPECT_EQ(config.WritePath(), Path());
  const TConfigValues& values = config.Load();
  EXPECT_EQ(values[kCaption3], longCaption.left(kMaxValueLength));
  EXPECT_EQ(values[kCommand3], QStringLiteral("44"));
  EXPECT_EQ(values[kUpCommand2], QStringLiteral("300"));
  EXPECT_EQ(values[kUpCommand11], QStringLiteral("0"));
  EXPECT_EQ(values[kDownCommand11 - 1], QStringLiteral("  "));
  EXPECT_EQ(values[0], QStringLiteral("v0"));
  for (int k = 84; k < kConfigValueCount; ++k)
    EXPECT_EQ(values[k], ConfigDefault(k)) << "value " << k;
  EXPECT_EQ(config.Loaded(), values);
  EXPECT_FALSE(config.Edited(values));

  ASSERT_TRUE(QFile::remove(Path()));
  EXPECT_EQ(config.Load(), ConfigDefaults());
}

// Which shown values are the user's changes: a normalising command counts by its byte.
TEST_F(ButtonConfigTest, EditedTellsTheUsersChangesFromTheLoadedValues) {
  WriteBytes(Path(), FileOf(kConfigValueCount, [](int k) {
               return NormalisingValue(k) || k == kUpCommand2 ? QStringLiteral("44") : Numbered(k);
             }));
  TButtonConfig config(dir.path());
  const TConfigValues loaded = config.Load();
  struct TCase {
    int k;
    const char* shown;
    bool edited;
  };
  const TCase cases[] = {
      {kCaption3, "v4", false},        // as loaded
      {kCaption3, "v4 ", true},        // one space more
      {kCaption3, "", true},           // emptied
      {kCommand3, "0x2C", false},      // the same byte, still being typed
      {kCommand3, "300", false},       // the same byte
      {kCommand3, "0x2D", true},       // another byte
      {kUpCommand2, "44", false},      // as loaded
      {kUpCommand2, "0x2C", true},     // kept as typed: another text
      {kDownCommand11, "v83", false},  // as loaded
  };
  for (const TCase& c : cases) {
    TConfigValues shown = loaded;
    shown[c.k] = QString::fromUtf8(c.shown);
    EXPECT_EQ(config.Edited(shown), c.edited) << "value " << c.k << " shown '" << c.shown << "'";
  }
}

// The merge: the user's change × the value loaded × the file as it is now on disk.
TEST_F(ButtonConfigTest, TheMergeKeepsTheUsersChangesAndTheFileForTheRest) {
  enum TLoaded { FromFile, Default };  // the file at the load had the line, or was short
  struct TCase {
    const char* what;
    int k;
    TLoaded loaded;      // FromFile: the line read "L" (or "44" in a normalising command)
    const char* shown;   // nullptr: as loaded
    const char* onDisk;  // nullptr: the file now has no such line
    const char* saved;
  };
  const TCase cases[] = {
      {"untouched, file the same", kCaption3, FromFile, nullptr, "L", "L"},
      {"untouched, another program changed it", kCaption3, FromFile, nullptr, "O", "O"},
      {"untouched, the file lost the line", kCaption3, FromFile, nullptr, nullptr, "Button1"},
      {"untouched default, the file gained it", kCaption3, Default, nullptr, "O", "O"},
      {"untouched default, still none", kCaption3, Default, nullptr, nullptr, "Button1"},
      {"changed, file the same", kCaption3, FromFile, "U", "L", "U"},
      {"changed by both: this save is the later", kCaption3, FromFile, "U", "O", "U"},
      {"changed, the file lost the line", kCaption3, FromFile, "U", nullptr, "U"},
      {"changed to the default text", kCaption3, FromFile, "Button1", "O", "Button1"},
      {"typed away and back", kCaption3, FromFile, "L", "O", "O"},
      {"changed a default", kCaption3, Default, "U", "O", "U"},
      {"default typed back", kCaption3, Default, "Button1", "O", "O"},
      {"normalising, the file now in hex", kCommand3, FromFile, nullptr, "0x41", "65"},
      {"normalising, the file now not a number", kCommand3, FromFile, nullptr, "abc", "0"},
      {"normalising, the file now out of range", kCommand3, FromFile, nullptr, "300", "44"},
      {"normalising, changed", kCommand3, FromFile, "7", "9", "7"},
      {"normalising, the line gone", kCommand3, FromFile, nullptr, nullptr, "1"},
      {"kept as typed, the file now out of range", kUpCommand2, FromFile, nullptr, "300", "300"},
      {"kept as typed, the file now not a number", kDownCommand11, FromFile, nullptr, "abc", "abc"},
      {"kept as typed, changed to hex", kDownCommand11, FromFile, "0x41", "9", "0x41"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const QString loadedText = NormalisingValue(c.k) ? QStringLiteral("44") : QStringLiteral("L");
    WriteBytes(Path(), FileOf(c.loaded == FromFile ? kConfigValueCount : c.k,
                              [&](int k) { return k == c.k ? loadedText : Numbered(k); }));
    TButtonConfig config(dir.path());
    TConfigValues shown = config.Load();
    if (c.shown != nullptr)
      shown[c.k] = QString::fromUtf8(c.shown);
    // The file now: every other line rewritten, so the other values come from it too.
    QStringList now;
    for (int k = 0; k < kConfigValueCount; ++k) {
      if (k == c.k && c.onDisk == nullptr)
        break;
      now.append(k == c.k ? QString::fromUtf8(c.onDisk) : QStringLiteral("n%1").arg(k));
    }
    const TConfigValues merged = config.Merged(shown, LinesOf(now));
    EXPECT_EQ(merged[c.k].toStdString(), c.saved);
    // A line before c.k that the user did not touch comes from the file now.
    EXPECT_EQ(merged[0], QStringLiteral("n0"));
    // Past a file that ends at c.k, untouched values are their defaults.
    if (c.onDisk == nullptr && c.k + 1 < kConfigValueCount) {
      EXPECT_EQ(merged[c.k + 1], ConfigDefault(c.k + 1));
    }
  }
}

// A save writes the merge with the file as it is at that moment; the values saved are what a
// later save measures the user's changes against; a save of the same values writes nothing.
TEST_F(ButtonConfigTest, SavesMergeWithTheFileAtTheirMoment) {
  WriteBytes(Path(), FileOf(kConfigValueCount, Numbered));
  TButtonConfig config(dir.path());
  TConfigValues shown = config.Load();
  shown[kCaption3] = QStringLiteral("mine");

  // Another program rewrites two lines while the window is open.
  QStringList other;
  for (int k = 0; k < kConfigValueCount; ++k)
    other.append(Numbered(k));
  other[kCaption3] = QStringLiteral("theirs");
  other[0] = QStringLiteral("theirs too");
  WriteBytes(Path(), FileOf(kConfigValueCount, [&](int k) { return other[k]; }));

  ASSERT_EQ(config.Save(shown).kind, TSaveResult::Written);
  QStringList saved = SavedLines();
  ASSERT_EQ(saved.size(), kConfigValueCount);
  EXPECT_EQ(saved[kCaption3], QStringLiteral("mine"));
  EXPECT_EQ(saved[0], QStringLiteral("theirs too"));
  EXPECT_FALSE(config.Edited(shown));
  const QByteArray afterFirst = ReadBytes(Path());
  EXPECT_EQ(config.Save(shown).kind, TSaveResult::Unchanged);
  EXPECT_EQ(ReadBytes(Path()), afterFirst);

  // "mine" is now the file's: another program's later change to it is kept.
  other[kCaption3] = QStringLiteral("theirs again");
  WriteBytes(Path(), FileOf(kConfigValueCount, [&](int k) { return other[k]; }));
  ASSERT_EQ(config.Save(shown).kind, TSaveResult::Written);
  saved = SavedLines();
  EXPECT_EQ(saved[kCaption3], QStringLiteral("theirs again"));

  // The file deleted meanwhile: untouched values are saved as their defaults.
  ASSERT_TRUE(QFile::remove(Path()));
  ASSERT_EQ(config.Save(shown).kind, TSaveResult::Written);
  saved = SavedLines();
  ASSERT_EQ(saved.size(), kConfigValueCount);
  EXPECT_EQ(saved[1], QStringLiteral("1"));
  EXPECT_EQ(saved[kCaption3], QStringLiteral("Button1"));
}

// A save that fails says why on standard error and keeps the user's changes as changes, so
// the close can keep the window open and a later save still writes them.
TEST_F(ButtonConfigTest, AFailedSaveReportsAndKeepsTheChanges) {
  TButtonConfig config(dir.path());
  TConfigValues shown = config.Load();
  shown[kCaption3] = QStringLiteral("mine");
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("config.txt")));  // no file can be written

  testing::internal::CaptureStderr();
  const TSaveResult saved = config.Save(shown);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(saved.kind, TSaveResult::Failed);
  EXPECT_EQ(saved.error, EISDIR);
  EXPECT_EQ(err, "config.txt: " + Path().toStdString() + ": Is a directory\n");
  EXPECT_TRUE(config.Edited(shown));
  EXPECT_EQ(config.Loaded(), ConfigDefaults());

  ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("config.txt")));
  ASSERT_EQ(config.Save(shown).kind, TSaveResult::Written);
  EXPECT_EQ(SavedLines().value(kCaption3), QStringLiteral("mine"));
}

// A save waits for another copy that holds the folder's lock, and then merges with what that
// copy wrote, rather than with the file it would have read before.
TEST_F(ButtonConfigTest, ASaveWaitsForTheFolderLockAndReadsWhatTheHolderWrote) {
  WriteBytes(Path(), FileOf(kConfigValueCount, Numbered));
  TButtonConfig config(dir.path());
  TConfigValues shown = config.Load();
  shown[kCaption3] = QStringLiteral("mine");

  std::mutex mutex;
  std::condition_variable changed;
  bool tried = false;  // the other copy has asked for the lock
  bool locked = false;
  std::thread other([&] {
    const TFolderLock lock(dir.path());
    {
      const std::lock_guard<std::mutex> guard(mutex);
      tried = true;
      locked = lock.held();
    }
    changed.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteBytes(Path(), FileOf(kConfigValueCount, [](int k) {
                 return k == 0 ? QStringLiteral("the other copy's") : Numbered(k);
               }));
  });
  bool otherHeldTheLock = false;
  {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return tried; });
    otherHeldTheLock = locked;
  }
  const TSaveResult saved = config.Save(shown);
  other.join();
  ASSERT_TRUE(otherHeldTheLock);
  ASSERT_EQ(saved.kind, TSaveResult::Written);
  const QStringList lines = SavedLines();
  EXPECT_EQ(lines.value(0), QStringLiteral("the other copy's"));
  EXPECT_EQ(lines.value(kCaption3), QStringLiteral("mine"));
}

// The process id of a process that has ended.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// Under the lock, a save removes the new files of killed saves (of processes that have
// ended), never a living process's; without the lock it leaves them all, since another copy
// may be saving.
TEST_F(ButtonConfigTest, ASaveUnderTheLockRemovesKilledSavesFiles) {
  for (const bool lockTaken : {false, true}) {
    SCOPED_TRACE(lockTaken ? "another copy holds the lock" : "the lock is free");
    const QString stale = QStringLiteral("%1.tmp-%2-1").arg(Path()).arg(EndedProcess());
    const QString living = QStringLiteral("%1.tmp-%2-1").arg(Path()).arg(getppid());
    WriteBytes(stale, "half a file");
    WriteBytes(living, "a save under way");
    TButtonConfig config(dir.path());
    TConfigValues shown = config.Load();
    const QString mine = lockTaken ? QStringLiteral("mine, later") : QStringLiteral("mine");
    shown[kCaption3] = mine;
    std::unique_ptr<TFolderLock> holder;
    if (lockTaken) {
      holder = std::make_unique<TFolderLock>(dir.path());
      ASSERT_TRUE(holder->held());
    }
    // Without the lock the save goes on after its patience.
    EXPECT_EQ(config.Save(shown).kind, TSaveResult::Written);
    EXPECT_EQ(QFileInfo::exists(stale), lockTaken);
    EXPECT_TRUE(QFileInfo::exists(living));
    EXPECT_EQ(SavedLines().value(kCaption3), mine);
    QFile::remove(stale);
    QFile::remove(living);
  }
}

// Random trials: any file (any number of lines, values in any form, any line end), any of the
// user's changes, and the file rewritten, cut short, deleted or left alone before the save.
// The saved file then loads as each value the user changed and, for every other value, as the
// file before the save loads; a second save writes nothing; Edited tells whether there was a
// change. KELMORA_SEED replays a run.
TEST_F(ButtonConfigTest, ASavedFileLoadsAsTheUsersChangesOverTheFileItFound) {
  std::mt19937 random(TestSeed());
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const QStringList texts = {
      QStringLiteral("7"),    QStringLiteral("300"),     QStringLiteral("-1"),
      QStringLiteral("0x41"), QStringLiteral("$FF"),     QStringLiteral("abc"),
      QStringLiteral(" 9"),   QStringLiteral(""),        QStringLiteral("  "),
      QStringLiteral("按钮"), QStringLiteral("Button1"), QStringLiteral("UpCaption")};
  const QByteArray ends[] = {"\r\n", "\n", "\r"};
  const auto randomFile = [&](int lines) {
    const QByteArray end = ends[pick(3)];
    QByteArray bytes = FileOf(
        lines, [&](int) { return texts[pick(texts.size())]; }, end);
    if (!bytes.isEmpty() && pick(4) == 0)
      bytes.chop(end.size());  // no line break at the end
    return bytes;
  };
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    WriteBytes(Path(), randomFile(pick(kConfigValueCount + 20)));
    TButtonConfig config(dir.path());
    const TConfigValues loaded = config.Load();
    TConfigValues shown = loaded;
    bool edited = false;
    for (int changes = pick(6); changes > 0; --changes) {
      const int k = pick(kConfigValueCount);
      // A normalising edit shows only its normal form.
      shown[k] = ShownAfterLoad(k, texts[pick(texts.size())]);
    }
    for (int k = 0; k < kConfigValueCount; ++k)
      edited = edited || shown[k] != loaded[k];
    EXPECT_EQ(config.Edited(shown), edited);

    switch (pick(4)) {
      case 0:
        break;  // left alone
      case 1:
        WriteBytes(Path(), randomFile(pick(kConfigValueCount + 20)));
        break;
      case 2:
        WriteBytes(Path(), randomFile(pick(20)));
        break;
      case 3:
        QFile::remove(Path());
        break;
    }
    TButtonConfig before(dir.path());
    const TConfigValues found = before.Load();
    ASSERT_NE(config.Save(shown).kind, TSaveResult::Failed);
    TButtonConfig after(dir.path());
    const TConfigValues reloaded = after.Load();
    for (int k = 0; k < kConfigValueCount; ++k) {
      const QString& expected = shown[k] != loaded[k] ? shown[k] : found[k];
      ASSERT_EQ(reloaded[k].toStdString(), expected.toStdString()) << "value " << k;
    }
    EXPECT_EQ(config.Save(shown).kind, TSaveResult::Unchanged);
    EXPECT_FALSE(config.Edited(shown));
  }
}

}  // namespace
