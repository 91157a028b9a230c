// TForm1: the main window. It owns the serial component `lx`, the connect and settings
// buttons, the transmit and receive displays, the 50 command buttons on the page "操作" and
// the 160 settings edits on the four settings pages, and keeps the buttons' configuration in
// "config.txt".
#pragma once

#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>

#include "buttonconfig.h"
#include "controlcounts.h"

class QCheckBox;
class QCloseEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class TComNotifyEvent;
class TLintrex;
class TTxFailureLabel;

// When the settings pages get their controls: with the window, or once its first frame is on
// the screen. They are hidden until their tab is chosen and the command buttons that show
// their captions until the port is open, so the program shows its first frame without them and
// builds them right after (a fifth of its start-up). A handler that needs them builds them
// first, should it come sooner.
enum class TSettingsPages { WithTheWindow, AfterTheFirstFrame };

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `configDir` stands for the executable's directory when looking for "config.txt" (see
  // configlocation.h); empty means the executable's own.
  explicit TForm1(QWidget* Owner = nullptr, const QString& configDir = QString(),
                  TSettingsPages settingsPages = TSettingsPages::WithTheWindow);
  ~TForm1() override;

  // The full path of "config.txt" that closing writes. Loading read the configuration's
  // ReadPath, which differs only for an installed program whose user has no file yet.
  QString ConfigPath() const { return config.WritePath(); }

  // Controls, each also findable by its objectName.
  QPushButton* btconnect = nullptr;
  QPushButton* btsetup = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* lbtx = nullptr;
  // Nothing while the writes go out; "Send failed: <why>" after one that failed, until one
  // succeeds or the port is opened again.
  TTxFailureLabel* lbtxerror = nullptr;
  QFrame* Panel1 = nullptr;
  QLabel* lbrx = nullptr;
  QCheckBox* cb0 = nullptr;
  QCheckBox* cb1 = nullptr;
  QCheckBox* cb2 = nullptr;
  QCheckBox* cb3 = nullptr;
  QCheckBox* cb4 = nullptr;
  QCheckBox* cb5 = nullptr;
  QCheckBox* cb6 = nullptr;
  QCheckBox* cb7 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* ts1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* TabSheet3 = nullptr;
  QWidget* TabSheet4 = nullptr;
  QGroupBox* gb1 = nullptr;
  QGroupBox* gb2 = nullptr;
  QPushButton* btupdatebutton = nullptr;
  QPushButton* btupdatespeedbutton = nullptr;
  QPushButton* Button21 = nullptr;
  QPushButton* Button22 = nullptr;
  TLintrex* lx = nullptr;

  // Event handlers. Each is run through TApplication::Guarded by its connection, so whatever
  // they throw reaches the default error display.
  void btconnectClick(QObject* Sender);
  void btsetupClick(QObject* Sender);
  void ButtonClick(QObject* Sender);
  void SpeedButtonClick(QObject* Sender);
  void EditChange(QObject* Sender);
  void EditExit(QObject* Sender);
  void btupdatebuttonClick(QObject* Sender);
  void btupdatespeedbuttonClick(QObject* Sender);
  // Closes the port if it is open and writes "config.txt"; throws "Cannot create file <path>.
  // <cause>" when writing fails and a change of the user's would be lost, which keeps the
  // window open. A failed write that loses nothing lets the window close.
  void FormClose(QObject* Sender);
  // The window's one way to end a session: closes the port if it is open (its "DisConnected"
  // box included), then saves the configuration (SaveConfig).
  TSaveResult CloseAndSave();
  // Saves the configuration with the port left as it is. A value the user changed since the
  // load is saved as it stands now; every other value is what loading config.txt now would
  // show, so the edits of another copy of the program that closed meanwhile are kept. Never
  // throws for a file error: Written, Unchanged (the file held these bytes already and was not
  // opened for writing), or Failed with the errno, whose cause it has then written to standard
  // error as "config.txt: <path>: <what the errno means>".
  TSaveResult SaveConfig();
  void WMComNotify(const TComNotifyEvent& Message);

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  friend class TForm1Probe;  // lets tests inspect the control arrays

  // Construction steps.
  void CreateControls();
  void FitToScreen(const QMargins& frame = QMargins());
  QWidget* CreateTopRow();
  QFrame* CreateReceivePanel();
  QWidget* CreateOperationPage();
  void CreateSettingsPages();
  void FillSettingsPages();
  // The settings pages' controls, their handlers and the configuration loaded into them; once.
  void FinishSettingsPages();
  void EnsureSettingsPages();
  QGroupBox* CreateEditBox(const char* name, const char* title, int firstButton,
                           int (*captionEdit)(int), const QString& defaultCaption);
  void FillButtonArrays();
  void FillEditArrays();
  void WireButtons();
  void WireSettings();
  void LoadConfig();
  std::array<QLineEdit*, kConfigValueCount> ConfigEdits() const;
  TConfigValues ConfigShown() const;  // the edits' texts in file order
  bool Normalises(const QLineEdit* edit) const;
  bool ConfigEdited() const;
  static void SettleCommand(QLineEdit* edit);
  void OnFocusChanged(QWidget* now);
  void ShowTxFailure(const QString& why);

  bool settingsPending = false;
  QMargins fitFrame;  // the window manager's frame, once known
  QMetaObject::Connection focusWatch;
  QPointer<QWidget> lastFocus;  // the window's focus widget, remembered while it is inactive
  TButtonConfig config;         // what the settings edits show, loaded and saved

  // Controls by number, as created; index 0 unused.
  std::array<QPushButton*, kPushButtonCount + 1> Button{};
  std::array<QToolButton*, kToggleButtonCount + 1> SpeedButton{};
  std::array<QLineEdit*, kConfigValueCount + 1> Edit{};

  // The control arrays, indexed by a control's number (its Tag for the buttons).
  std::array<QPushButton*, kPushButtonCount + 1> btbuttons{};
  std::array<QToolButton*, kToggleButtonCount + 1> sbbuttons{};
  std::array<QLineEdit*, kPushButtonCount + 1> edbtcaption{};
  std::array<QLineEdit*, kPushButtonCount + 1> edbtcommand{};
  std::array<QLineEdit*, kToggleButtonCount + 1> edupcaption{};
  std::array<QLineEdit*, kToggleButtonCount + 1> edupcommand{};
  std::array<QLineEdit*, kToggleButtonCount + 1> eddowncaption{};
  std::array<QLineEdit*, kToggleButtonCount + 1> eddowncommand{};
  std::array<QCheckBox*, 8> cbbits{};
};

// The main window, set when the application creates it.
extern TForm1* Form1;
