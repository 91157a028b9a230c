// Builds the controls of the main window. Every control's objectName is its name, and the
// repeated controls come from loops over the button numbers.
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "bitbox.h"
#include "buttonkeys.h"
#include "captionbuttons.h"
#include "editnumbers.h"
#include "mainwindow.h"
#include "onelineedit.h"
#include "rxlabel.h"
#include "txfailurelabel.h"

namespace {

template <class T>
T* Named(T* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

QLabel* PlainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* NumberLabel(int number) {
  QLabel* label = PlainLabel(QString::number(number));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// The size that holds every text the receive display shows ("000 0x00" to "255 0xFF") in the
// label's font, whichever font the desktop gives it and whichever fallback draws its glyphs.
QSize ReceiveTextSize(const QFontMetrics& metrics) {
  int width = 0;
  for (unsigned int v = 0; v <= 255; ++v) {
    const QString& text = TRxLabel::TextFor(static_cast<unsigned char>(v));
    width = std::max({width, metrics.horizontalAdvance(text), metrics.boundingRect(text).width()});
  }
  // One space more, so the text never touches the boxes beside it.
  width += metrics.horizontalAdvance(QLatin1Char(' '));
  return {width, std::max(metrics.height(), metrics.lineSpacing())};
}

// One settings page: two boxes of ten rows side by side and its "Update" button.
struct TSettingsPageDef {
  QWidget* TForm1::*page;
  const char* name;
  QString caption;
  int firstButton;  // the rows configure buttons firstButton + 1 to firstButton + 10
  bool toggles;
  const char* leftBox;
  const char* leftTitle;
  const char* rightBox;
  const char* rightTitle;
  QPushButton* TForm1::*update;
  const char* updateName;
};

}  // namespace

void TForm1::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  // The page control's frame is a line one pixel wide on its left edge. At a fractional scale
  // factor, a control whose left edge falls inside a device pixel loses that column, and with
  // it the line; a margin that is a multiple of 4 puts the edge on a whole device pixel at
  // 1.25, 1.5, 1.75 and 2.
  QMargins margins = layout->contentsMargins();
  margins.setLeft((margins.left() + 3) / 4 * 4);
  layout->setContentsMargins(margins);
  layout->addWidget(CreateTopRow());

  PageControl1 = Named(new QTabWidget(this), QStringLiteral("PageControl1"));
  // A click on a tab takes the focus to the tab bar before the page changes, so the page
  // control never moves the focus into the new page: a page shown only through its tab is
  // never entered, and so never left.
  PageControl1->tabBar()->setFocusPolicy(Qt::StrongFocus);
  PageControl1->addTab(CreateOperationPage(), tr("操作"));
  CreateSettingsPages();
  PageControl1->setCurrentIndex(0);
  layout->addWidget(PageControl1, 1);
  lbtxerror = Named(new TTxFailureLabel(PageControl1), QStringLiteral("lbtxerror"));
}

QWidget* TForm1::CreateTopRow() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);

  btconnect = Named(new QPushButton(tr("打开串口")), QStringLiteral("btconnect"));
  SetKey(btconnect, ConnectKey());
  btsetup = Named(new QPushButton(tr("设置串口")), QStringLiteral("btsetup"));
  SetKey(btsetup, SetupKey());
  Label1 = Named(PlainLabel(QStringLiteral("Tx")), QStringLiteral("Label1"));
  lbtx = Named(PlainLabel(QString()), QStringLiteral("lbtx"));
  lbtx->setMinimumWidth(lbtx->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")));

  layout->addWidget(btconnect);
  layout->addSpacing(12);
  layout->addWidget(btsetup);
  layout->addSpacing(20);
  layout->addWidget(Label1);
  layout->addWidget(lbtx);
  layout->addStretch(1);
  layout->addWidget(CreateReceivePanel());
  return row;
}

// "Rx" and the last byte on the left; bits 7 to 0 from left to right, each number over its box.
QFrame* TForm1::CreateReceivePanel() {
  Panel1 = Named(new QFrame(this), QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* grid = new QGridLayout(Panel1);
  grid->setContentsMargins(6, 2, 6, 2);
  grid->setVerticalSpacing(0);
  grid->addWidget(PlainLabel(QStringLiteral("Rx")), 0, 0);
  lbrx = Named(new TRxLabel(QStringLiteral("0")), QStringLiteral("lbrx"));
  // Every received byte changes the text: a label of fixed size does not make the window lay
  // itself out again each time, and an opaque one repaints without the panel behind it.
  lbrx->setFixedSize(ReceiveTextSize(lbrx->fontMetrics()));
  grid->addWidget(lbrx, 1, 0);

  const std::array<QCheckBox**, 8> fields = {&cb0, &cb1, &cb2, &cb3, &cb4, &cb5, &cb6, &cb7};
  for (int bit = 7; bit >= 0; --bit) {
    const int column = 8 - bit;
    QLabel* number = PlainLabel(QString::number(bit));
    grid->addWidget(number, 0, column, Qt::AlignHCenter);
    auto* box = Named(new TBitBox(bit), QStringLiteral("cb%1").arg(bit));
    grid->addWidget(box, 1, column, Qt::AlignHCenter);
    *fields[bit] = box;
  }
  return Panel1;
}

// Page "操作": gb1 with push buttons 1 to 20 in two columns, gb2 with toggle buttons 1 to 30
// in three, each button with its number on the left. Both boxes stay hidden until the port
// is open.
QWidget* TForm1::CreateOperationPage() {
  ts1 = Named(new QWidget, QStringLiteral("ts1"));
  auto* layout = new QHBoxLayout(ts1);

  gb1 = Named(new QGroupBox(ts1), QStringLiteral("gb1"));
  auto* pushGrid = new QGridLayout(gb1);
  for (int column = 0; column < 2; ++column) {
    for (int row = 1; row <= 10; ++row) {
      const int i = 10 * column + row;
      auto* button =
          Named(new TCommandButton(QStringLiteral("Button1")), QStringLiteral("Button%1").arg(i));
      button->setProperty("Tag", i);
      SetKey(button, PushButtonKey(i));
      Button[i] = button;
      pushGrid->addWidget(NumberLabel(i), row - 1, 2 * column);
      pushGrid->addWidget(button, row - 1, 2 * column + 1);
    }
  }

  gb2 = Named(new QGroupBox(ts1), QStringLiteral("gb2"));
  auto* toggleGrid = new QGridLayout(gb2);
  // Three columns of fixed-size buttons: with the style's wider spacing the open port's page
  // would need more than the window's 638 pixels.
  toggleGrid->setHorizontalSpacing(4);
  for (int column = 0; column < 3; ++column) {
    for (int row = 1; row <= 10; ++row) {
      const int j = 10 * column + row;
      // Checked is the speed button's Down.
      auto* button = Named(new TToggleButton(QStringLiteral("SpeedButton1")),
                           QStringLiteral("SpeedButton%1").arg(j));
      button->setProperty("Tag", j);
      button->setProperty("GroupIndex", j);
      button->setProperty("AllowAllUp", true);
      SetKey(button, ToggleButtonKey(j));
      SpeedButton[j] = button;
      toggleGrid->addWidget(NumberLabel(j), row - 1, 2 * column);
      toggleGrid->addWidget(button, row - 1, 2 * column + 1);
    }
  }

  gb1->hide();
  gb2->hide();
  layout->addWidget(gb1, 0, Qt::AlignTop);
  layout->addWidget(gb2, 0, Qt::AlignTop);
  layout->addStretch(1);
  return ts1;
}

// A box of ten rows: a number label, a caption edit and its command edit per button.
// `captionEdit` maps a button number to the number of its caption edit.
QGroupBox* TForm1::CreateEditBox(const char* name, const char* title, int firstButton,
                                 int (*captionEdit)(int), const QString& defaultCaption) {
  auto* box = Named(new QGroupBox(QString::fromLatin1(title)), QString::fromLatin1(name));
  auto* grid = new QGridLayout(box);
  grid->addWidget(PlainLabel(QStringLiteral("Caption")), 0, 1);
  grid->addWidget(PlainLabel(QStringLiteral("Command")), 0, 2);
  for (int row = 1; row <= 10; ++row) {
    const int button = firstButton + row;
    const int captionNumber = captionEdit(button);
    const int commandNumber = CommandEdit(captionNumber);
    // Made in their box: a control made without a parent and put in later is set up twice.
    auto* caption =
        Named(new QLineEdit(defaultCaption, box), QStringLiteral("Edit%1").arg(captionNumber));
    auto* command =
        Named(new QLineEdit(QStringLiteral("1"), box), QStringLiteral("Edit%1").arg(commandNumber));
    KeepOnOneLine(caption);
    KeepOnOneLine(command);
    caption->setMinimumWidth(89);
    command->setMinimumWidth(49);
    Edit[captionNumber] = caption;
    Edit[commandNumber] = command;
    grid->addWidget(NumberLabel(button), row, 0);
    grid->addWidget(caption, row, 1);
    grid->addWidget(command, row, 2);
  }
  grid->setColumnStretch(1, 9);
  grid->setColumnStretch(2, 5);
  return box;
}

namespace {
// The four settings pages: their tabs at once, their controls by FillSettingsPages.
const std::array<TSettingsPageDef, 4>& SettingsPages() {
  static const std::array<TSettingsPageDef, 4> pages = {{
      {&TForm1::TabSheet2, "TabSheet2", TForm1::tr("设置1"), 0, false, "GroupBox3", "1-10",
       "GroupBox4", "11-20", &TForm1::btupdatebutton, "btupdatebutton"},
      {&TForm1::TabSheet1, "TabSheet1", TForm1::tr("设置2"), 0, true, "GroupBox5", "Up",
       "GroupBox6", "Down", &TForm1::btupdatespeedbutton, "btupdatespeedbutton"},
      {&TForm1::TabSheet3, "TabSheet3", TForm1::tr("设置3"), 10, true, "GroupBox1", "Up",
       "GroupBox2", "Down", &TForm1::Button21, "Button21"},
      {&TForm1::TabSheet4, "TabSheet4", TForm1::tr("设置4"), 20, true, "GroupBox7", "Up",
       "GroupBox8", "Down", &TForm1::Button22, "Button22"},
  }};
  return pages;
}
}  // namespace

void TForm1::CreateSettingsPages() {
  for (const TSettingsPageDef& def : SettingsPages()) {
    QWidget* page = Named(new QWidget, QString::fromLatin1(def.name));
    this->*def.page = page;
    PageControl1->addTab(page, def.caption);
  }
}

// Each settings page's two boxes of edits and its "Update" button. The pages are hidden until
// their tab is chosen, so what is added here shows with its page.
void TForm1::FillSettingsPages() {
  for (const TSettingsPageDef& def : SettingsPages()) {
    QWidget* page = this->*def.page;
    auto* layout = new QVBoxLayout(page);
    auto* boxes = new QHBoxLayout;
    if (def.toggles) {
      boxes->addWidget(CreateEditBox(def.leftBox, def.leftTitle, def.firstButton, UpCaptionEdit,
                                     QStringLiteral("UpCaption")));
      boxes->addWidget(CreateEditBox(def.rightBox, def.rightTitle, def.firstButton, DownCaptionEdit,
                                     QStringLiteral("DownCaption")));
    } else {
      boxes->addWidget(CreateEditBox(def.leftBox, def.leftTitle, def.firstButton, PushCaptionEdit,
                                     QStringLiteral("Button1")));
      boxes->addWidget(CreateEditBox(def.rightBox, def.rightTitle, def.firstButton + 10,
                                     PushCaptionEdit, QStringLiteral("Button1")));
    }
    layout->addLayout(boxes);
    auto* update =
        Named(new QPushButton(QStringLiteral("Update"), page), QString::fromLatin1(def.updateName));
    this->*def.update = update;
    layout->addWidget(update, 0, Qt::AlignHCenter);
    layout->addStretch(1);
  }
}
