// The window's life: its construction in order, the wiring of its buttons, the events it
// takes itself (the component's notifications, the first paint, the close) and its end.
#include "mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "Lintrex.h"
#include "application.h"
#include "buttonkeys.h"
#include "framefit.h"
#include "framepacer.h"
#include "handlerwiring.h"
#include "lintrexnotify.h"
#include "portsettings.h"
#include "portstatuslabel.h"
#include "txfailurelabel.h"

TForm1* Form1 = nullptr;

namespace {
// The settings pages of a window not painted by then are built all the same.
constexpr int kSettingsPagesLatestMs = 250;
}  // namespace

TForm1::TForm1(QWidget* Owner, const QString& configDir, TSettingsPages settingsPages)
    : QWidget(Owner),
      config(configDir.isEmpty() ? QCoreApplication::applicationDirPath() : configDir) {
  setWindowTitle(QStringLiteral("Tavrel"));
  CreateControls();
  // Beside the send failure's label, before the settings pages' controls, so that the window
  // built at once and the one that builds its pages later have their children in one order.
  auto* const status = new TPortStatusLabel(PageControl1, lbtxerror);
  if (settingsPages == TSettingsPages::WithTheWindow)
    FillSettingsPages();
  FitToScreen();
  // Once the window manager has framed the window, the frame is fitted in too.
  new TFrameFit(this, [this](const QMargins& frame) { FitToScreen(frame); });
  // Each received byte changes the receive display at once; painting it once a frame is enough.
  new TFramePacer(this);

  lx = new TLintrex(this);
  lx->setObjectName(QStringLiteral("lx"));
  lx->setBaudrate(TLintrex::BR9600);
  lx->setBytesize(TLintrex::EIGHT);
  lx->setParity(TLintrex::NONEP);
  status->Follow(lx);

  FillButtonArrays();
  WireButtons();
  new TKeyRepeatGuard(this);

  // The port settings the user chose last time, before the first frame.
  RestorePortSettings(*lx, config.ReadPath(), config.WritePath());

  settingsPending = true;
  if (settingsPages == TSettingsPages::WithTheWindow) {
    FinishSettingsPages();
  } else {
    // The first paint of the window ends its first frame (see event()); a window that is not
    // painted soon, hidden or not exposed, gets them all the same.
    QTimer::singleShot(kSettingsPagesLatestMs, this, [this] { EnsureSettingsPages(); });
  }
}

TForm1::~TForm1() {
  // QWidget's destructor moves the focus away from the dying controls (an edit then reports
  // that its editing finished); this part of the window is gone by then and must not hear of
  // it.
  disconnect(focusWatch);
  for (QObject* control : findChildren<QObject*>())
    QObject::disconnect(control, nullptr, this, nullptr);
  if (Form1 == this) {
    Form1 = nullptr;
  }
}

void TForm1::FillButtonArrays() {
  for (int i = 1; i <= kPushButtonCount; ++i)
    btbuttons[i] = Button[i];
  for (int j = 1; j <= kToggleButtonCount; ++j)
    sbbuttons[j] = SpeedButton[j];
  cbbits = {cb0, cb1, cb2, cb3, cb4, cb5, cb6, cb7};
}

void TForm1::WireButtons() {
  Wire(this, btconnect, &QPushButton::clicked, &TForm1::btconnectClick);
  Wire(this, btsetup, &QPushButton::clicked, &TForm1::btsetupClick);
  for (int i = 1; i <= kPushButtonCount; ++i) {
    Wire(this, btbuttons[i], &QPushButton::clicked, &TForm1::ButtonClick);
  }
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    Wire(this, sbbuttons[j], &QToolButton::clicked, &TForm1::SpeedButtonClick);
  }
  focusWatch = connect(qApp, &QApplication::focusChanged, this,
                       [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
}

bool TForm1::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(WM_COMNOTIFY)) {
    TApplication::Guarded([&] { WMComNotify(*static_cast<TComNotifyEvent*>(e)); });
    return true;
  }
  if (settingsPending && e->type() == QEvent::Paint) {
    // The window's own paint is part of its first frame, which reaches the display when this
    // pass of the event loop is done; the settings pages are built after it.
    QMetaObject::invokeMethod(
        this, [this] { TApplication::Guarded([&] { EnsureSettingsPages(); }); },
        Qt::QueuedConnection);
  }
  return QWidget::event(e);
}

// A failed FormClose has been shown by the error display; the window then stays open.
void TForm1::closeEvent(QCloseEvent* e) {
  bool closed = false;
  TApplication::Guarded([&] {
    FormClose(this);
    closed = true;
  });
  if (closed) {
    e->accept();
  } else {
    e->ignore();
  }
}
