// The settings pages' controls, their handlers and the configuration loaded into them: built
// once, with the window or right after its first frame, or first thing in any handler that
// needs them sooner.
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <vector>

#include "buttonconfig.h"
#include "captionbuttons.h"
#include "editnumbers.h"
#include "handlerwiring.h"
#include "mainwindow.h"

void TForm1::EnsureSettingsPages() {
  if (settingsPending)
    FinishSettingsPages();
}

void TForm1::FinishSettingsPages() {
  settingsPending = false;
  if (TabSheet1->layout() == nullptr) {  // the pages have no controls yet
    FillSettingsPages();
    // The pages' controls count in the window's least size.
    FitToScreen(fitFrame);
  }
  FillEditArrays();
  WireSettings();
  LoadConfig();
  // Every toggle button starts up, so it shows its up caption.
  for (int i = 1; i <= kPushButtonCount; ++i) {
    SetCaption(btbuttons[i], edbtcaption[i]->text());
  }
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    SetCaption(sbbuttons[j], edupcaption[j]->text());
  }
}

void TForm1::FillEditArrays() {
  for (int i = 1; i <= kPushButtonCount; ++i) {
    edbtcaption[i] = Edit[PushCaptionEdit(i)];
    edbtcommand[i] = Edit[CommandEdit(PushCaptionEdit(i))];
  }
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    edupcaption[j] = Edit[UpCaptionEdit(j)];
    edupcommand[j] = Edit[CommandEdit(UpCaptionEdit(j))];
    eddowncaption[j] = Edit[DownCaptionEdit(j)];
    eddowncommand[j] = Edit[CommandEdit(DownCaptionEdit(j))];
  }
}

void TForm1::WireSettings() {
  // Only these 23 command edits keep themselves at a byte value; textChanged also fires when
  // the text is set by the program, as the load needs.
  std::vector<QLineEdit*> normalising(edbtcommand.begin() + 1, edbtcommand.end());
  for (int j : kNormalisingToggles)
    normalising.push_back(edupcommand[j]);
  for (QLineEdit* edit : normalising) {
    Wire(this, edit, &QLineEdit::textChanged, &TForm1::EditChange);
    Wire(this, edit, &QLineEdit::editingFinished, &TForm1::EditExit);
  }

  Wire(this, btupdatebutton, &QPushButton::clicked, &TForm1::btupdatebuttonClick);
  for (QPushButton* update : {btupdatespeedbutton, Button21, Button22}) {
    Wire(this, update, &QPushButton::clicked, &TForm1::btupdatespeedbuttonClick);
  }
}
