// The settings edits in the file's order, and the configuration loaded into them from the
// window's TButtonConfig.
#include <QLineEdit>
#include <algorithm>

#include "buttonconfig.h"
#include "mainwindow.h"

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

bool TForm1::Normalises(const QLineEdit* edit) const {
  const std::array<QLineEdit*, kConfigValueCount> edits = ConfigEdits();
  const auto at = std::find(edits.begin(), edits.end(), edit);
  return at != edits.end() && NormalisingValue(static_cast<int>(at - edits.begin()));
}
