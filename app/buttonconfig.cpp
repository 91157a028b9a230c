// The button configuration: the 160 caption and command texts, kept in "config.txt" one value
// a line, read while the window is built and written when it is closed.
#include <QLineEdit>

#include "Lintrex.h"
#include "configlocation.h"
#include "linefile.h"
#include "mainwindow.h"

namespace {
constexpr int kConfigLines = 160;
}

// The edits in file order: each push button's caption and command, then each toggle button's
// up caption, up command, down caption and down command.
std::array<QLineEdit*, 160> TForm1::ConfigEdits() const {
  std::array<QLineEdit*, kConfigLines> edits{};
  auto out = edits.begin();
  for (int i = 1; i <= 20; ++i) {
    *out++ = edbtcaption[i];
    *out++ = edbtcommand[i];
  }
  for (int j = 1; j <= 30; ++j) {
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
void TForm1::LoadConfig() {
  TLineFile file;
  try {
    file = ReadLineFile(configReadPath, kConfigLines);
  } catch (const std::exception&) {
    return;
  }
  const std::array<QLineEdit*, kConfigLines> edits = ConfigEdits();
  const qsizetype count = std::min<qsizetype>(file.lines.size(), kConfigLines);
  for (qsizetype k = 0; k < count; ++k)
    edits[k]->setText(file.lines[k]);
  file.lines.clear();  // the edits hold the texts now; the bytes are kept for the save
  configFile = std::move(file);
}

// Closes the port first, so no thread runs while the file is written; then writes the edits'
// current texts, in the encoding the file was read in; a line whose text was not changed keeps
// its bytes exactly. A failed write throws and so keeps the window open.
void TForm1::FormClose(QObject* /*Sender*/) {
  if (lx->connect())
    lx->Setconnect(false);
  SaveConfig();
}

void TForm1::SaveConfig() {
  QStringList values;
  values.reserve(kConfigLines);
  for (const QLineEdit* edit : ConfigEdits())
    values.append(edit->text());
  MakeConfigFolder(configPath);
  WriteLineFile(configPath, values, configFile);
}
