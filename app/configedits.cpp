// The settings edits and the button configuration: the window copies the 160 edits' texts to
// and from its TButtonConfig, which loads, merges and saves "config.txt".
#include <QDir>
#include <QLineEdit>
#include <algorithm>

#include "Lintrex.h"
#include "application.h"
#include "buttonconfig.h"
#include "mainwindow.h"
#include "systemerror.h"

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

TConfigValues TForm1::ConfigShown() const {
  TConfigValues shown;
  const std::array<QLineEdit*, kConfigValueCount> edits = ConfigEdits();
  for (int k = 0; k < kConfigValueCount; ++k)
    shown[k] = edits[k]->text();
  return shown;
}

// Sets the edits from the loaded values in file order, as if typed, so the normalising command
// edits see them as they see a user's text. What the edits then show is what the close tells
// the user's changes by.
void TForm1::LoadConfig() {
  const TConfigValues& values = config.Load();
  const std::array<QLineEdit*, kConfigValueCount> edits = ConfigEdits();
  for (int k = 0; k < kConfigValueCount; ++k)
    edits[k]->setText(values[k]);
  config.SetLoaded(ConfigShown());
}

TSaveResult TForm1::CloseAndSave() {
  if (lx->connect())
    lx->Setconnect(false);
  return SaveConfig();
}

bool TForm1::ConfigEdited() const {
  return config.Edited(ConfigShown());
}

TSaveResult TForm1::SaveConfig() {
  EnsureSettingsPages();
  // A command still being typed is saved as the number it stands for.
  for (QLineEdit* edit : ConfigEdits()) {
    if (Normalises(edit))
      SettleCommand(edit);
  }
  return config.Save(ConfigShown());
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
        ("Cannot create file " + QDir::toNativeSeparators(ConfigPath()) + ". ").toStdString() +
        SystemErrorText(saved.error));
  }
}

bool TForm1::Normalises(const QLineEdit* edit) const {
  const std::array<QLineEdit*, kConfigValueCount> edits = ConfigEdits();
  const auto at = std::find(edits.begin(), edits.end(), edit);
  return at != edits.end() && NormalisingValue(static_cast<int>(at - edits.begin()));
}
