// The button configuration: the 160 caption and command texts, kept in "config.txt" one value
// a line, read while the window is built and written when it is closed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <cstdio>

#include "Lintrex.h"
#include "application.h"
#include "configlocation.h"
#include "filefailure.h"
#include "folderlock.h"
#include "linefile.h"
#include "mainwindow.h"
#include "portsettings.h"

// The edits in file order: each push button's caption and command, then each toggle button's
// up caption, up command, down caption and down command.
std::array<QLineEdit*, kConfigValueCount> TForm1::ConfigEdits() const {
  std::array<QLineEdit*, kConfigValueCount> edits{};
  auto out = edits.begin();
  for (int i = 1; i <= kPushButtonCount; ++i) {
    *out++ = edbtcaption[i];
    *out++ = edbtcommand[i];
  }
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    *out++ = edupcaption[j];
    *out++ = edupcommand[j];
    *out++ = eddowncaption[j];
    *out++ = eddowncommand[j];
  }
  return edits;
}

// Sets the edits from the file's lines in file order, as if typed, so the normalising command
// edits normalise loaded values too. A missing or unreadable file loads nothing and a short
// one loads what it has; every value not loaded keeps its default, and nothing is reported.
// Each edit's text before and after is kept: the close tells the user's changes by them.
void TForm1::LoadConfig() {
  const std::array<QLineEdit*, kConfigValueCount> edits = ConfigEdits();
  for (int k = 0; k < kConfigValueCount; ++k)
    configDefaults[k] = edits[k]->text();
  TLineFile file;
  try {
    file = ReadLineFile(configReadPath, kConfigValueCount);
  } catch (const std::exception&) {
    file = TLineFile();
  }
  const qsizetype count = std::min<qsizetype>(file.lines.size(), kConfigValueCount);
  for (qsizetype k = 0; k < count; ++k)
    edits[k]->setText(file.lines[k]);
  file.lines.clear();  // the edits hold the texts now; the bytes are kept for the save
  configFile = std::move(file);
  for (int k = 0; k < kConfigValueCount; ++k)
    configLoaded[k] = edits[k]->text();
}

bool TForm1::Normalises(const QLineEdit* edit) const {
  for (int i = 1; i <= kPushButtonCount; ++i) {
    if (edit == edbtcommand[i])
      return true;
  }
  for (int j : kNormalisingToggles) {
    if (edit == edupcommand[j])
      return true;
  }
  return false;
}

// What `edit` shows once `line` has been loaded into it: cut to the edit's longest text, then
// normalised where the edit normalises.
QString TForm1::ShownAfterLoad(const QLineEdit* edit, const QString& line) const {
  const QString text = line.left(edit->maxLength());
  return Normalises(edit) ? NormalCommand(text) : text;
}

// config.txt as loading it now would find it: its lines where it is a file that can be read,
// none where it is gone. Where it is there but cannot be read now, or is no regular file (a
// pipe would keep the close waiting for a writer), nothing newer is known of it than the load,
// so the values loaded then stand for it.
TLineFile TForm1::ConfigOnDisk() const {
  const QFileInfo info(ConfigLocationFor(configFolder).readPath);
  TLineFile file;
  file.encoding = configFile.encoding;  // for the values typed, where no file tells otherwise
  if (!info.exists())
    return file;
  if (info.isFile()) {
    try {
      return ReadLineFile(info.filePath(), kConfigValueCount);
    } catch (const std::exception&) {
    }
  }
  file = configFile;
  file.lines = QStringList(configLoaded.begin(), configLoaded.end());
  return file;
}

TSaveResult TForm1::CloseAndSave() {
  if (lx->connect())
    lx->Setconnect(false);
  // A port settings file that cannot be written never keeps the window open: its line on
  // standard error says why.
  KeepPortSettings(*lx, configPath);
  return SaveConfig();
}

// True when a value differs from what the file gave it (or its default, where the file gave
// none): something the user did that only a save keeps.
bool TForm1::ConfigEdited() const {
  const std::array<QLineEdit*, kConfigValueCount> edits = ConfigEdits();
  for (int k = 0; k < kConfigValueCount; ++k) {
    const QString text = edits[k]->text();
    if ((Normalises(edits[k]) ? NormalCommand(text) : text) != configLoaded[k])
      return true;
  }
  return false;
}

TSaveResult TForm1::SaveConfig() {
  EnsureSettingsPages();
  // A command still being typed is saved as the number it stands for.
  for (QLineEdit* edit : ConfigEdits()) {
    if (Normalises(edit))
      SettleCommand(edit);
  }
  MakeConfigFolder(configPath);
  // Another copy of the program that closes at the same moment waits until this one has read
  // the file and written it, and then reads what this one wrote.
  const TFolderLock lock(QFileInfo(configPath).absolutePath());
  // Under the lock no other copy is saving: the new files that saves of copies killed part-way
  // left beside config.txt can go.
  if (lock.held())
    RemoveStaleSaves(configPath);
  const TLineFile onDisk = ConfigOnDisk();
  const std::array<QLineEdit*, kConfigValueCount> edits = ConfigEdits();
  QStringList values;
  values.reserve(kConfigValueCount);
  for (int k = 0; k < kConfigValueCount; ++k) {
    const QString text = edits[k]->text();
    if (text != configLoaded[k])
      values.append(text);  // the user's change (typed back to the loaded text, it is none)
    else if (k < onDisk.lines.size())
      values.append(ShownAfterLoad(edits[k], onDisk.lines[k]));
    else
      values.append(configDefaults[k]);
  }
  const TSaveResult saved = SaveLineFile(configPath, values, onDisk);
  if (saved.kind == TSaveResult::Failed) {
    const std::string line =
        FileFailureLine("config.txt", QFile::encodeName(configPath).toStdString(), saved.error);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return saved;
  }
  // The file holds these values now; a later save measures the user's changes against them.
  for (int k = 0; k < kConfigValueCount; ++k)
    configLoaded[k] = values[k];
  return saved;
}

// A failed save that would lose a change of the user's throws, which keeps the window open
// with the cause in the box; the port is closed by then. Where nothing the user did needs
// saving (the file only differs in form from what a save writes: other line ends, "0x41" for
// 65, missing or extra lines), the window closes: SaveConfig has put the cause on standard
// error, and a file the user cannot write must not keep the window from closing.
void TForm1::FormClose(QObject* /*Sender*/) {
  EnsureSettingsPages();
  const bool edited = ConfigEdited();
  const TSaveResult saved = CloseAndSave();
  if (saved.kind == TSaveResult::Failed && edited) {
    throw Exception(
        ("Cannot create file " + QDir::toNativeSeparators(configPath) + ". ").toStdString() +
        SystemErrorText(saved.error));
  }
}
