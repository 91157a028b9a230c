#include "buttonconfig.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "commandtext.h"
#include "configlocation.h"
#include "filefailure.h"
#include "folderlock.h"

namespace {
// Values of one button in the file: a push button's caption and command, a toggle button's up
// caption, up command, down caption and down command.
constexpr int kPushValues = 2;
constexpr int kToggleValues = 4;
constexpr int kFirstToggleValue = kPushValues * kPushButtonCount;
}  // namespace

QString ConfigDefault(int k) {
  if (k < kFirstToggleValue)
    return k % kPushValues == 0 ? QStringLiteral("Button1") : QStringLiteral("1");
  switch ((k - kFirstToggleValue) % kToggleValues) {
    case 0:
      return QStringLiteral("UpCaption");
    case 2:
      return QStringLiteral("DownCaption");
    default:
      return QStringLiteral("1");
  }
}

TConfigValues ConfigDefaults() {
  TConfigValues values;
  for (int k = 0; k < kConfigValueCount; ++k)
    values[k] = ConfigDefault(k);
  return values;
}

bool NormalisingValue(int k) {
  if (k < kFirstToggleValue)
    return k % kPushValues == 1;
  const int toggle = (k - kFirstToggleValue) / kToggleValues + 1;
  const bool upCommand = (k - kFirstToggleValue) % kToggleValues == 1;
  return upCommand && std::find(kNormalisingToggles.begin(), kNormalisingToggles.end(), toggle) !=
                          kNormalisingToggles.end();
}

QString ShownAfterLoad(int k, const QString& line) {
  const QString text = line.left(kMaxValueLength);
  return NormalisingValue(k) ? NormalCommand(text) : text;
}

TButtonConfig::TButtonConfig(const QString& exeDir) : exeDir_(exeDir), loaded_(ConfigDefaults()) {
  const TConfigLocation location = ConfigLocationFor(exeDir);
  readPath_ = location.readPath;
  writePath_ = location.writePath;
}

const TConfigValues& TButtonConfig::Load() {
  TLineFile file;
  try {
    file = ReadLineFile(readPath_, kConfigValueCount);
  } catch (const std::exception&) {
    file = TLineFile();
  }
  loaded_ = ConfigDefaults();
  const qsizetype count = std::min<qsizetype>(file.lines.size(), kConfigValueCount);
  for (qsizetype k = 0; k < count; ++k)
    loaded_[k] = ShownAfterLoad(static_cast<int>(k), file.lines[k]);
  file.lines.clear();  // the values hold the texts now; the bytes are kept for the save
  file_ = std::move(file);
  return loaded_;
}

bool TButtonConfig::Edited(const TConfigValues& shown) const {
  for (int k = 0; k < kConfigValueCount; ++k) {
    const QString& text = shown[k];
    if ((NormalisingValue(k) ? NormalCommand(text) : text) != loaded_[k])
      return true;
  }
  return false;
}

// config.txt as loading it now would find it: its lines where it is a file that can be read,
// none where it is gone. Where it is there but cannot be read now, or is no regular file (a
// pipe would keep the close waiting for a writer), nothing newer is known of it than the load,
// so the values loaded then stand for it.
TLineFile TButtonConfig::OnDisk() const {
  const QFileInfo info(ConfigLocationFor(exeDir_).readPath);
  TLineFile file;
  file.encoding = file_.encoding;  // for the values typed, where no file tells otherwise
  if (!info.exists())
    return file;
  if (info.isFile()) {
    try {
      return ReadLineFile(info.filePath(), kConfigValueCount);
    } catch (const std::exception&) {
    }
  }
  file = file_;
  file.lines = QStringList(loaded_.begin(), loaded_.end());
  return file;
}

TConfigValues TButtonConfig::Merged(const TConfigValues& shown, const TLineFile& onDisk) const {
  TConfigValues values;
  for (int k = 0; k < kConfigValueCount; ++k) {
    if (shown[k] != loaded_[k])
      values[k] = shown[k];  // the user's change (typed back to the loaded text, it is none)
    else if (k < onDisk.lines.size())
      values[k] = ShownAfterLoad(k, onDisk.lines[k]);
    else
      values[k] = ConfigDefault(k);
  }
  return values;
}

TSaveResult TButtonConfig::Save(const TConfigValues& shown) {
  MakeConfigFolder(writePath_);
  // Another copy of the program that closes at the same moment waits until this one has read
  // the file and written it, and then reads what this one wrote.
  const TFolderLock lock(QFileInfo(writePath_).absolutePath());
  // Under the lock no other copy is saving: the new files that saves of copies killed part-way
  // left beside config.txt can go.
  if (lock.held())
    RemoveStaleSaves(writePath_);
  const TLineFile onDisk = OnDisk();
  const TConfigValues values = Merged(shown, onDisk);
  const TSaveResult saved =
      SaveLineFile(writePath_, QStringList(values.begin(), values.end()), onDisk);
  if (saved.kind == TSaveResult::Failed) {
    const std::string line =
        FileFailureLine("config.txt", QFile::encodeName(writePath_).toStdString(), saved.error);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return saved;
  }
  // The user's changes are in the file now, and a later save measures changes against what
  // the user sees. A value taken from another program's file stays the file's: the user,
  // still shown the value of the load, has not changed it, so a later save takes the file's
  // again rather than writing the old text back over it.
  for (int k = 0; k < kConfigValueCount; ++k)
    loaded_[k] = NormalisingValue(k) ? NormalCommand(shown[k]) : shown[k];
  return saved;
}
