#include "mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "Lintrex.h"
#include "application.h"
#include "captionbuttons.h"
#include "configlocation.h"
#include "editnumbers.h"
#include "framefit.h"
#include "framepacer.h"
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
    : QWidget(Owner) {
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

  const QString dir = configDir.isEmpty() ? QCoreApplication::applicationDirPath() : configDir;
  const TConfigLocation location = ConfigLocationFor(dir);
  configReadPath = location.readPath;
  configPath = location.writePath;
  configFolder = dir;
  // The port settings the user chose last time, before the first frame.
  RestorePortSettings(*lx, configReadPath, configPath);

  settingsPending = true;
  if (settingsPages == TSettingsPages::WithTheWindow) {
    FinishSettingsPages();
  } else {
    // The first paint of the window ends its first frame (see event()); a window that is not
    // painted soon, hidden or not exposed, gets them all the same.
    QTimer::singleShot(kSettingsPagesLatestMs, this, [this] { EnsureSettingsPages(); });
  }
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

// The window opens at 638 by 517. A screen whose available area (less the window manager's
// `frame` around the window, once known) is smaller, at a large scale factor on a small
// display, gets a window of the available size: the margins above and below the controls give
// up what the layout needs beyond it, down to none. The controls keep their sizes, so on a
// smaller screen still the window stays larger than the screen.
void TForm1::FitToScreen(const QMargins& frame) {
  fitFrame = frame;
  QSize size(638, 517);
  if (const QScreen* const display = screen()) {
    const QSize available = display->availableGeometry().size().shrunkBy(frame);
    const int excess = minimumSizeHint().height() - available.height();
    if (excess > 0) {
      QMargins margins = layout()->contentsMargins();
      const int give = std::min(excess, margins.top() + margins.bottom());
      margins.setTop(margins.top() - give / 2);
      margins.setBottom(margins.bottom() - (give - give / 2));
      layout()->setContentsMargins(margins);
    }
    size = size.boundedTo(available).expandedTo(minimumSizeHint());
  }
  resize(size);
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

namespace {
// Connects `signal` of `sender` to `handler`, run through the default error display.
template <class Sender, class Signal>
void Wire(TForm1* form, Sender* sender, Signal signal, void (TForm1::*handler)(QObject*)) {
  QObject::connect(sender, signal, form, [form, sender, handler] {
    TApplication::Guarded([&] { (form->*handler)(sender); });
  });
}
}  // namespace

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

// A page is left when the window's focus moves from a control on it to one outside it. The
// window's previous focus widget is remembered across deactivation, so switching to another
// application and back is no leave, and a page that never had the focus is never left.
void TForm1::OnFocusChanged(QWidget* now) {
  if (now == nullptr || now->window() != this)
    return;
  EnsureSettingsPages();
  QWidget* const previous = lastFocus;
  lastFocus = now;
  if (previous == nullptr)
    return;
  const auto inside = [](const QWidget* page, const QWidget* widget) {
    return widget == page || page->isAncestorOf(widget);
  };
  if (inside(TabSheet2, previous) && !inside(TabSheet2, now)) {
    TApplication::Guarded([&] { btupdatebuttonClick(TabSheet2); });
  }
  if (inside(TabSheet1, previous) && !inside(TabSheet1, now)) {
    TApplication::Guarded([&] { btupdatespeedbuttonClick(TabSheet1); });
  }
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
