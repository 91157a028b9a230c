// Saving the configuration at the close: the edits' texts go to the window's TButtonConfig,
// which merges them into "config.txt"; a failure that would lose a change keeps the window open.
#include <QDir>
#include <QLineEdit>

#include "Lintrex.h"
#include "application.h"
#include "buttonconfig.h"
#include "mainwindow.h"
#include "portsettings.h"
#include "systemerror.h"

TSaveResult TForm1::CloseAndSave() {
  if (lx->connect())
    lx->Setconnect(false);
  // A port settings file that cannot be written never keeps the window open: its line on
  // standard error says why.
  KeepPortSettings(*lx, config.WritePath());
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
