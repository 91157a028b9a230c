// The main window and the settings dialog on a real X server (Xvfb), driven by real mouse
// clicks and key presses sent through XTest (xdotool): focus moves, tab clicks, typing.
// Run through support/with-xvfb.sh, which gives it a display of its own.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "Lintrex.h"
#include "dialogcomsetup.h"
#include "formprobe.h"

namespace {

// Runs xdotool with `args`, which sends its events through the X server.
void Xdo(const QStringList& args) {
  QProcess xdo;
  xdo.start(QStringLiteral("xdotool"), args);
  ASSERT_TRUE(xdo.waitForFinished(10000)) << "xdotool did not end";
  ASSERT_EQ(xdo.exitCode(), 0) << xdo.readAllStandardError().toStdString();
}

// Lets the events that the X server has delivered by now reach the widgets.
void Settle(int ms = 150) {
  QElapsedTimer timer;
  timer.start();
  do  // at least one pass, however late the main thread runs
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  while (timer.elapsed() < ms);
}

void ClickAt(QWidget* widget, QPoint local) {
  const QPoint global = widget->mapToGlobal(local);
  Xdo({"mousemove", QString::number(global.x()), QString::number(global.y())});
  Xdo({"click", "1"});
  Settle();
}

void Click(QWidget* widget) {
  ClickAt(widget, widget->rect().center());
}

void ClickTab(QTabWidget* tabs, QWidget* page) {
  ClickAt(tabs->tabBar(), tabs->tabBar()->tabRect(tabs->indexOf(page)).center());
}

void Keys(const QStringList& keys) {
  Xdo(QStringList{"key", "--delay", "30"} + keys);
  Settle();
}

void Type(const QString& text) {
  Xdo({"type", "--delay", "30", "--", text});
  Settle();
}

bool ShownOnTheDisplay(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
  return ProcessEventsUntil(
      [&] {
        return window.windowHandle() != nullptr && window.windowHandle()->isExposed() &&
               QApplication::activeWindow() == &window;
      },
      5000);
}

class RealInputTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb")
        << "run through with-xvfb.sh: this test needs a real X server";
    form = std::make_unique<TForm1>(nullptr, dir.path());
    probe = std::make_unique<TForm1Probe>(*form);
    ASSERT_TRUE(ShownOnTheDisplay(*form));
  }
  std::unique_ptr<TForm1Probe> probe;
};

// With the focus in an edit of "设置3", a click on the tab "设置2" and then on "操作" leaves
// no page the user was in that has a leave refresh: toggle button 15 keeps its caption until
// an Update. Leaving "设置2" from one of its edits does refresh.
TEST_F(RealInputTest, TabClicksNeverEnterAPage) {
  TForm1& f = *form;
  ClickTab(f.PageControl1, f.TabSheet3);
  ASSERT_EQ(f.PageControl1->currentWidget(), f.TabSheet3);
  Click(probe->edupcaption(15));
  ASSERT_EQ(QApplication::focusWidget(), probe->edupcaption(15));
  Keys({"ctrl+a"});
  Type(QStringLiteral("U15"));
  ASSERT_EQ(probe->edupcaption(15)->text(), "U15");

  ClickTab(f.PageControl1, f.TabSheet1);
  EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet1);
  EXPECT_EQ(QApplication::focusWidget(), f.PageControl1->tabBar()) << "not inside the page";
  ClickTab(f.PageControl1, f.ts1);
  EXPECT_EQ(f.PageControl1->currentWidget(), f.ts1);
  EXPECT_EQ(probe->sbbuttons(15)->text(), "UpCaption");

  // Entered through a click into its edit, "设置2" is left by the next tab click.
  ClickTab(f.PageControl1, f.TabSheet1);
  Click(probe->edupcaption(3));
  ASSERT_EQ(QApplication::focusWidget(), probe->edupcaption(3));
  Keys({"ctrl+a"});
  Type(QStringLiteral("U3"));
  ClickTab(f.PageControl1, f.ts1);
  EXPECT_EQ(probe->sbbuttons(3)->text(), "U3");
  EXPECT_EQ(probe->sbbuttons(15)->text(), "U15") << "the refresh covers all toggle buttons";
}

// Real keys in a normalising command edit: the cursor stays where the key put it and Ctrl+Z
// undoes the last change.
TEST_F(RealInputTest, TypingInANormalisingEditKeepsTheCursorAndUndo) {
  TForm1& f = *form;
  ClickTab(f.PageControl1, f.TabSheet2);
  QLineEdit* edit = probe->edbtcommand(1);
  edit->setText(QStringLiteral("255"));
  Click(edit);
  ASSERT_EQ(QApplication::focusWidget(), edit);
  Keys({"Home", "Delete"});
  EXPECT_EQ(edit->text(), "55");
  EXPECT_EQ(edit->cursorPosition(), 0);
  Keys({"ctrl+z"});
  EXPECT_EQ(edit->text(), "255");

  edit->setText(QStringLiteral("12"));
  Keys({"Home", "Right"});
  Type(QStringLiteral("5"));
  EXPECT_EQ(edit->text(), "152");
  EXPECT_EQ(edit->cursorPosition(), 2);
  Keys({"ctrl+z"});
  EXPECT_EQ(edit->text(), "12");

  Keys({"End"});
  Type(QStringLiteral("00"));  // 1200 is not a byte: the edit shows its low byte
  EXPECT_EQ(edit->text(), "176");
}

// Real keys whose text needs normalising: each is one undo step, so Ctrl+Z brings back the
// text before the key, and the next Ctrl+Z the one before that.
TEST_F(RealInputTest, CtrlZUndoesANormalisedKeystroke) {
  TForm1& f = *form;
  ClickTab(f.PageControl1, f.TabSheet2);
  QLineEdit* edit = probe->edbtcommand(2);
  edit->setText(QStringLiteral("7"));
  Click(edit);
  ASSERT_EQ(QApplication::focusWidget(), edit);
  Keys({"End", "BackSpace"});
  EXPECT_EQ(edit->text(), "0");
  Keys({"ctrl+z"});
  EXPECT_EQ(edit->text(), "7");

  Keys({"End"});  // undo selected the text it brought back
  Type(QStringLiteral("9"));
  EXPECT_EQ(edit->text(), "79");
  Type(QStringLiteral("9"));  // 799 is not a byte: its low byte is 31
  EXPECT_EQ(edit->text(), "31");
  Keys({"ctrl+z"});
  EXPECT_EQ(edit->text(), "79");
  Keys({"ctrl+z"});
  EXPECT_EQ(edit->text(), "7");
}

// The settings lists on the display: typed text never selects an item, not even through a
// focus change or completion; an item chosen with the arrow keys is stored.
TEST_F(RealInputTest, TypedTextInASettingsListIsNeverStored) {
  TForm1& f = *form;
  QString dataAfterLeaving;
  QString parityTyped;
  bool driven = false;
  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    Tlintrexsetupdlg* dlg = lintrexsetupdlg;
    if (driven || dlg == nullptr || dlg->windowHandle() == nullptr ||
        !dlg->windowHandle()->isExposed() || QApplication::activeWindow() != dlg)
      return;
    driven = true;
    driver.stop();
    Click(dlg->cbdata->lineEdit());
    Keys({"ctrl+a"});
    Type(QStringLiteral("4"));
    Click(dlg->cbparity->lineEdit());
    dataAfterLeaving = dlg->cbdata->currentText();
    Keys({"ctrl+a"});
    Type(QStringLiteral("o"));
    parityTyped = dlg->cbparity->currentText();
    Click(dlg->cbstop->lineEdit());
    Keys({"Down"});  // chooses "1.5"
    Click(dlg->OKBtn);
  });
  driver.start();
  Click(f.btsetup);
  ASSERT_TRUE(ProcessEventsUntil([&] { return driven && lintrexsetupdlg == nullptr; }, 30000))
      << "the dialog was not driven to its end";
  EXPECT_EQ(dataAfterLeaving, "8") << "leaving the list shows its selected item again";
  EXPECT_EQ(parityTyped, "o") << "no inline completion";
  EXPECT_EQ(f.lx->bytesize(), TLintrex::EIGHT);
  EXPECT_EQ(f.lx->parity(), TLintrex::NONEP);
  EXPECT_EQ(f.lx->stopbits(), TLintrex::ONE5BITS);
}

// Long and CJK captions on the display: the buttons keep their sizes and the window its
// minimum size. With KELMORA_SCREENSHOTS set, the screen is saved there for a look.
TEST_F(RealInputTest, LongAndCjkCaptionsOnTheDisplay) {
  TForm1& f = *form;
  f.gb1->show();
  f.gb2->show();
  Settle();
  const QSize minimum = f.minimumSizeHint();
  const struct {
    const char* name;
    QString caption;
  } cases[] = {
      {"long", QStringLiteral("A caption far too long for any button: %1")},
      {"cjk", QStringLiteral("打开串口设置串口关闭串口%1号")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 1; i <= kPushButtonCount; ++i)
      probe->edbtcaption(i)->setText(c.caption.arg(i));
    for (int j = 1; j <= kToggleButtonCount; ++j)
      probe->edupcaption(j)->setText(c.caption.arg(j));
    f.btupdatebutton->click();
    f.btupdatespeedbutton->click();
    Settle(300);
    EXPECT_EQ(f.minimumSizeHint(), minimum);
    EXPECT_EQ(probe->btbuttons(20)->size(), QSize(75, 25));
    EXPECT_EQ(probe->sbbuttons(30)->size(), QSize(89, 22));
    EXPECT_EQ(probe->sbbuttons(30)->toolTip(), c.caption.arg(30) + QStringLiteral(" (Ctrl+Alt+0)"));
    const QByteArray shots = qgetenv("KELMORA_SCREENSHOTS");
    if (!shots.isEmpty()) {
      Xdo({"mousemove", "1000", "750"});  // no pointer over a button
      QProcess shot;
      shot.start(QStringLiteral("import"), {"-window", "root",
                                            QString::fromLocal8Bit(shots) + "/captions-" +
                                                QString::fromLatin1(c.name) + ".png"});
      EXPECT_TRUE(shot.waitForFinished(20000));
    }
  }
}

// Hexadecimal and negative commands typed with real keys: a sign or prefix stays as typed while
// the user types, and the focus leaving (Tab) or Return gives the number pasting gives.
TEST_F(RealInputTest, TypedHexAndNegativeCommandsGiveTheirByte) {
  TForm1& f = *form;
  ClickTab(f.PageControl1, f.TabSheet2);
  QLineEdit* edit = probe->edbtcommand(1);
  const struct {
    const char* typed;
    const char* whileTyping;
    const char* end;  // the key that ends the editing
    const char* settled;
  } cases[] = {
      {"0x41", "0x41", "Tab", "65"},   {"$41", "$41", "Return", "65"}, {"-1", "-1", "Tab", "255"},
      {"-12", "-12", "Return", "244"}, {"X7f", "X7f", "Tab", "127"},   {"300", "44", "Tab", "44"},
      {"-", "-", "Tab", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Click(edit);
    ASSERT_EQ(QApplication::focusWidget(), edit);
    Keys({"ctrl+a"});
    Type(QString::fromLatin1(c.typed));
    EXPECT_EQ(edit->text(), c.whileTyping);
    Keys({QString::fromLatin1(c.end)});
    EXPECT_EQ(edit->text(), c.settled);
  }
}

// Clicks, Space and Tab on the receive display: the bit boxes keep what the last byte set.
TEST_F(RealInputTest, BitBoxesTakeNoClickOrKey) {
  TForm1& f = *form;
  for (int k = 0; k < 8; ++k)
    probe->cbbits(k)->setChecked(k == 3);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    Click(probe->cbbits(k));
    Keys({"space"});
    EXPECT_NE(QApplication::focusWidget(), probe->cbbits(k));
  }
  Click(f.lbrx);
  for (int step = 0; step < 12; ++step) {
    Keys({"Tab"});
    EXPECT_EQ(qobject_cast<QCheckBox*>(QApplication::focusWidget()), nullptr);
  }
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(probe->cbbits(k)->isChecked(), k == 3) << "bit " << k;
}

}  // namespace
