// The port settings dialog and TLintrex::setup: lists and their items, what OK, Cancel, Esc and
// the close box store, typed-over lists, the connected refusal, the keyboard, and the device
// shown behind each port name.
#include "dialogcomsetup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Lintrex.h"
#include "comport.h"
#include "lintrex_p.h"
#include "ptypair.h"
#include "qtmain.h"

namespace {

using Dlg = Tlintrexsetupdlg;
using List = QComboBox* Tlintrexsetupdlg::*;

// A component set up as the main window's: COM1, 9600 baud, 8 data bits, no parity, one stop
// bit. Every setup run goes through `act`, which plays the user's part on the open dialog.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBoxes();
    lx.setBaudrate(TLintrex::BR9600);
    lx.setBytesize(TLintrex::EIGHT);
    lx.setParity(TLintrex::NONEP);
  }
  void TearDown() override {
    Dlg::SetModalHook(nullptr);
    SetPortOpener(nullptr);
  }

  // Runs setup; `act` gets the dialog instead of a blocking modal loop and returns the modal
  // result. Records whether a dialog was shown and whether it was the module-wide one.
  bool RunSetup(const std::function<int(Dlg&)>& act) {
    Dlg::SetModalHook([&](Dlg& dlg) {
      ++shown;
      sawGlobal = lintrexsetupdlg == &dlg;
      return act(dlg);
    });
    const bool result = lx.setup();
    EXPECT_EQ(lintrexsetupdlg, nullptr);
    return result;
  }

  // The five settings as ints, in putsettings order.
  std::vector<int> Settings() const {
    return {lx.port(), lx.baudrate(), lx.bytesize(), lx.stopbits(), lx.parity()};
  }

  QWidget owner;
  TLintrex lx{&owner};
  int shown = 0;
  bool sawGlobal = false;
};

// Runs the real modal loop of `dlg`, doing `act` once it is up; a dialog still open after
// five seconds ends with 99 so that a missed key shows as a failure, not a hang.
int ExecAndDo(Dlg& dlg, const std::function<void(Dlg&)>& act) {
  QTimer::singleShot(0, &dlg, [&] { act(dlg); });
  QTimer::singleShot(5000, &dlg, [&] { dlg.done(99); });
  return dlg.exec();
}

void SendKey(QWidget* target, Qt::Key key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

// Types `text` over the whole text of an editable list, as a user does after selecting it.
void TypeOver(QComboBox* list, const QString& text) {
  list->lineEdit()->selectAll();
  for (QChar c : text) {
    SendKey(list, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c));
  }
}

QStringList Items(const QComboBox* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i)
    items << list->itemText(i);
  return items;
}

TEST_F(SetupTest, MainWindowSettingsOpenWithTheirItemsSelectedAndOkKeepsThem) {
  struct Row {
    List list;
    QStringList items;
    QString selected;
    bool editable;
  };
  QStringList ports;
  for (int n = 1; n <= TLintrex::kPortCount; ++n)
    ports << QStringLiteral("COM%1").arg(n);
  const std::vector<Row> rows = {
      {&Dlg::cbport, ports, "COM1", false},
      {&Dlg::cbbaud,
       {"2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"},
       "9600",
       true},
      {&Dlg::cbdata, {"4", "5", "6", "7", "8"}, "8", true},
      {&Dlg::cbstop, {"1", "1.5", "2"}, "1", true},
      {&Dlg::cbparity, {"EVEN", "MARK", "NONE", "ODD"}, "NONE", true},
  };
  const std::vector<int> before = Settings();
  EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("串口设置"));
    for (const Row& row : rows) {
      const QComboBox* list = dlg.*row.list;
      SCOPED_TRACE(list->objectName().toStdString());
      EXPECT_EQ(Items(list), row.items);
      EXPECT_EQ(list->currentText(), row.selected);
      EXPECT_EQ(list->isEditable(), row.editable);
      EXPECT_TRUE(list->isEnabled());
    }
    EXPECT_FALSE(dlg.cbflow->isEnabled());
    EXPECT_TRUE(dlg.cbflow->isEditable());
    EXPECT_EQ(dlg.cbflow->count(), 0);
    EXPECT_EQ(dlg.cbflow->currentIndex(), -1);
    return Dlg::mrOk;
  }));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(sawGlobal);
  EXPECT_EQ(Settings(), before);
}

TEST_F(SetupTest, ControlsCarryTheirNamesAndCaptions) {
  Dlg dlg(nullptr);
  const std::vector<std::pair<const char*, QString>> labels = {
      {"Label1", "Port"},      {"Label2", "Buad Rate"}, {"Label3", "Data Bits"},
      {"Label4", "Stop Bits"}, {"Label5", "Parity"},    {"Label6", "Flow Control"}};
  for (const auto& [name, text] : labels) {
    const QLabel* label = dlg.findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->text(), text);
  }
  for (const char* name : {"cbport", "cbbaud", "cbdata", "cbstop", "cbparity", "cbflow"}) {
    EXPECT_NE(dlg.findChild<QComboBox*>(name), nullptr) << name;
  }
  EXPECT_EQ(dlg.findChild<QPushButton*>("OKBtn"), dlg.OKBtn);
  EXPECT_EQ(dlg.OKBtn->text(), "OK");
  EXPECT_EQ(dlg.findChild<QPushButton*>("CancelBtn"), dlg.CancelBtn);
  EXPECT_EQ(dlg.CancelBtn->text(), "Cancel");
  EXPECT_EQ(dlg.findChild<QFrame*>("Bevel1"), dlg.Bevel1);
}

// Choosing an item and OK stores its index; the other four settings stay.
TEST_F(SetupTest, OkStoresTheIndexOfTheChosenItem) {
  struct Case {
    List list;
    QString item;
    int setting;  // index into Settings()
    int stored;
  };
  const std::vector<Case> cases = {
      {&Dlg::cbport, "COM12", 0, 11}, {&Dlg::cbport, "COM20", 0, 19},
      {&Dlg::cbbaud, "57600", 1, 5},  {&Dlg::cbdata, "4", 2, 0},
      {&Dlg::cbstop, "1.5", 3, 1},    {&Dlg::cbparity, "NONE", 4, 2},
  };
  // Each chosen setting gives its property's change signal once, the others none.
  std::vector<int> changes(5);
  QObject::connect(&lx, &TLintrex::portChanged, [&] { ++changes[0]; });
  QObject::connect(&lx, &TLintrex::baudrateChanged, [&] { ++changes[1]; });
  QObject::connect(&lx, &TLintrex::bytesizeChanged, [&] { ++changes[2]; });
  QObject::connect(&lx, &TLintrex::stopbitsChanged, [&] { ++changes[3]; });
  QObject::connect(&lx, &TLintrex::parityChanged, [&] { ++changes[4]; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.toStdString());
    lx.setParity(TLintrex::ODD);  // so that choosing "NONE" is a change
    std::vector<int> expected = Settings();
    expected[static_cast<size_t>(c.setting)] = c.stored;
    std::fill(changes.begin(), changes.end(), 0);
    EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
      QComboBox* list = dlg.*c.list;
      list->setCurrentIndex(list->findText(c.item));
      return Dlg::mrOk;
    }));
    EXPECT_EQ(Settings(), expected);
    std::vector<int> signalled(5);
    signalled[static_cast<size_t>(c.setting)] = 1;
    EXPECT_EQ(changes, signalled);
  }
}

TEST_F(SetupTest, ChosenCom12IsThePortTheNextOpenAsksFor) {
  ASSERT_TRUE(RunSetup([](Dlg& dlg) {
    dlg.cbport->setCurrentIndex(dlg.cbport->findText("COM12"));
    return Dlg::mrOk;
  }));
  std::vector<std::string> asked;
  SetPortOpener([&](const std::string& name) {
    asked.push_back(name);
    return INVALID_HANDLE_VALUE;
  });
  lx.Setconnect(true);
  EXPECT_EQ(asked, std::vector<std::string>{"COM12"});
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "Can't open port");
  EXPECT_EQ(MessageBoxes()[0].caption, "COM12");
  EXPECT_FALSE(lx.connect());
}

// The real modal loop, ended the ways a user ends it, after changing every list. Only OK (its
// button, or Enter from a list, since OK is the default button) stores anything.
TEST_F(SetupTest, OnlyOkStoresWhateverEndsTheDialog) {
  struct Case {
    const char* how;
    std::function<void(Dlg&)> end;
    int result;
  };
  const std::vector<Case> cases = {
      {"OK button", [](Dlg& dlg) { dlg.OKBtn->click(); }, Dlg::mrOk},
      {"Enter in port list", [](Dlg& dlg) { SendKey(dlg.cbport, Qt::Key_Return); }, Dlg::mrOk},
      {"Enter in parity list", [](Dlg& dlg) { SendKey(dlg.cbparity, Qt::Key_Return); }, Dlg::mrOk},
      {"Cancel button", [](Dlg& dlg) { dlg.CancelBtn->click(); }, Dlg::mrCancel},
      {"Esc in port list", [](Dlg& dlg) { SendKey(dlg.cbport, Qt::Key_Escape); }, Dlg::mrCancel},
      {"Esc in stop list", [](Dlg& dlg) { SendKey(dlg.cbstop, Qt::Key_Escape); }, Dlg::mrCancel},
      {"close box", [](Dlg& dlg) { dlg.close(); }, Dlg::mrCancel},
  };
  const std::vector<int> chosen = {4, 5, 0, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    SetUp();
    const std::vector<int> before = Settings();
    int result = -1;
    const bool ok = RunSetup([&](Dlg& dlg) {
      result = ExecAndDo(dlg, [&](Dlg& d) {
        const List lists[] = {&Dlg::cbport, &Dlg::cbbaud, &Dlg::cbdata, &Dlg::cbstop,
                              &Dlg::cbparity};
        for (size_t i = 0; i < chosen.size(); ++i)
          (d.*lists[i])->setCurrentIndex(chosen[i]);
        c.end(d);
      });
      return result;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ok, c.result == Dlg::mrOk);
    EXPECT_EQ(Settings(), ok ? chosen : before);
  }
}

// Typed text is never read: a list typed over has no selection, and OK keeps that setting's
// previous value while the lists still selected are stored.
TEST_F(SetupTest, TypedOverListKeepsItsPreviousValue) {
  struct Case {
    List list;
    QString typed;
    int setting;
  };
  const std::vector<Case> cases = {
      {&Dlg::cbdata, "16", 2},       // no such item
      {&Dlg::cbdata, "4", 2},        // another item's text, typed rather than chosen
      {&Dlg::cbstop, "3", 3},        // no such item
      {&Dlg::cbparity, "SPACE", 4},  // no such item
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    SetUp();
    std::vector<int> expected = Settings();
    expected[1] = TLintrex::BR57600;
    int got[5] = {};
    EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
      dlg.cbbaud->setCurrentIndex(5);
      TypeOver(dlg.*c.list, c.typed);
      EXPECT_EQ((dlg.*c.list)->currentText(), c.typed);
      dlg.getsettings(&got[0], &got[1], &got[2], &got[3], &got[4]);
      return Dlg::mrOk;
    }));
    EXPECT_EQ(got[c.setting], -1);
    EXPECT_EQ(got[1], 5);
    EXPECT_EQ(Settings(), expected);
  }
}

TEST_F(SetupTest, ListTypedOverThenChosenAgainCountsAsSelected) {
  EXPECT_TRUE(RunSetup([](Dlg& dlg) {
    TypeOver(dlg.cbstop, "7");
    dlg.cbstop->setCurrentIndex(2);  // the user picks "2" from the drop-down
    return Dlg::mrOk;
  }));
  EXPECT_EQ(lx.stopbits(), TLintrex::TWOBITS);
}

// An index outside its list leaves the list unselected; OK then keeps the setting as it was.
TEST_F(SetupTest, SettingOutsideItsListOpensUnselectedAndIsKept) {
  for (int bad : {-1, 3, 127}) {
    SCOPED_TRACE(bad);
    SetUp();
    // The setter refuses such a value: only a field written behind it holds one.
    kelmora::TLintrexPrivate::of(lx).Fstopbits = static_cast<TLintrex::Enum_lx_stopbits>(bad);
    int got[5] = {};
    EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
      EXPECT_EQ(dlg.cbstop->currentIndex(), -1);
      EXPECT_EQ(dlg.cbstop->currentText(), "");
      dlg.getsettings(&got[0], &got[1], &got[2], &got[3], &got[4]);
      return Dlg::mrOk;
    }));
    EXPECT_EQ(got[3], -1);
    EXPECT_EQ(got[1], TLintrex::BR9600);
    EXPECT_EQ(static_cast<int>(lx.stopbits()), bad);
  }
}

TEST(SetupDialog, PutsettingsSelectsInRangeAndClearsOutOfRange) {
  Dlg dlg(nullptr);
  dlg.putsettings(19, 5, 1, 2, 3);
  int got[5] = {};
  dlg.getsettings(&got[0], &got[1], &got[2], &got[3], &got[4]);
  EXPECT_EQ(std::vector<int>(got, got + 5), (std::vector<int>{19, 5, 1, 2, 3}));
  EXPECT_EQ(dlg.cbport->currentText(), "COM20");
  dlg.putsettings(20, 10, 5, 3, 4);
  dlg.getsettings(&got[0], &got[1], &got[2], &got[3], &got[4]);
  EXPECT_EQ(std::vector<int>(got, got + 5), (std::vector<int>{-1, -1, -1, -1, -1}));
}

TEST_F(SetupTest, WhileConnectedShowsNothingAndChangesNothing) {
  TPtyPair pty;
  TComEnv env(1, pty.slavePath());
  lx.Setconnect(true);
  ASSERT_TRUE(lx.connect()) << "could not open the pseudo-terminal " << pty.slavePath();
  ClearBoxes();
  const std::vector<int> before = Settings();
  EXPECT_FALSE(RunSetup([](Dlg& dlg) {
    dlg.cbport->setCurrentIndex(5);
    return Dlg::mrOk;
  }));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(Settings(), before);
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_TRUE(lx.connect());
  lx.Setconnect(false);
  // Disconnected again, the dialog runs.
  EXPECT_TRUE(RunSetup([](Dlg&) { return Dlg::mrOk; }));
  EXPECT_EQ(shown, 1);
}

TEST(SetupDialog, TabOrderStartsAtOkAndRunsDownTheLists) {
  Dlg dlg(nullptr);
  const std::vector<QWidget*> expected = {dlg.OKBtn,  dlg.CancelBtn, dlg.cbport,   dlg.cbbaud,
                                          dlg.cbdata, dlg.cbstop,    dlg.cbparity, dlg.cbflow};
  std::vector<QWidget*> order;
  QWidget* w = dlg.OKBtn;
  do {
    if (std::find(expected.begin(), expected.end(), w) != expected.end() &&
        std::find(order.begin(), order.end(), w) == order.end()) {
      order.push_back(w);
    }
    w = w->nextInFocusChain();
  } while (w != dlg.OKBtn);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(dlg.focusWidget(), dlg.OKBtn);
  EXPECT_TRUE(dlg.OKBtn->isDefault());
  EXPECT_FALSE(dlg.CancelBtn->isDefault());
}

// Fixed size without minimise or maximise box, and every control wide enough for its text.
TEST(SetupDialog, FixedSizeAndNothingClipped) {
  Dlg dlg(nullptr);
  dlg.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.isVisible(); }));
  const Qt::WindowFlags flags = dlg.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
  const QRect client = dlg.rect();
  for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_TRUE(client.contains(w->geometry())) << w->objectName().toStdString();
  }
  for (QWidget* w : dlg.Bevel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_TRUE(dlg.Bevel1->contentsRect().contains(w->geometry()));
    if (w != dlg.lbdevice) {
      EXPECT_GE(w->width(), w->sizeHint().width());
      EXPECT_GE(w->height(), w->sizeHint().height());
    }
  }
  for (QWidget* w : {static_cast<QWidget*>(dlg.OKBtn), static_cast<QWidget*>(dlg.CancelBtn)}) {
    EXPECT_GE(w->width(), 75);
    EXPECT_GE(w->width(), w->sizeHint().width());
  }
  for (QComboBox* list : dlg.findChildren<QComboBox*>())
    EXPECT_GE(list->width(), 105);
  dlg.hide();
}

// Each port name shows its device: as the item's tooltip and, for the selected one, in the
// read-only device line. The device list is read again for every dialog.
TEST(SetupDialog, PortItemsShowTheDeviceBehindThem) {
  TPtyPair pty;
  {
    Dlg dlg(nullptr);
    EXPECT_EQ(dlg.cbport->itemData(19, Qt::ToolTipRole).toString(), "no device");
  }
  TComEnv env(20, pty.slavePath());
  Dlg dlg(nullptr);
  const QString path = QString::fromStdString(pty.slavePath());
  EXPECT_TRUE(dlg.cbport->itemData(19, Qt::ToolTipRole).toString().startsWith(path));
  EXPECT_EQ(dlg.cbport->itemText(19), "COM20");
  dlg.putsettings(19, 0, 0, 0, 0);
  EXPECT_TRUE(dlg.lbdevice->toolTip().startsWith(path));
  EXPECT_TRUE(dlg.cbport->toolTip().startsWith(path));
  dlg.cbport->setCurrentIndex(18);
  EXPECT_EQ(dlg.lbdevice->toolTip(), dlg.cbport->itemData(18, Qt::ToolTipRole).toString());
  EXPECT_FALSE(dlg.lbdevice->toolTip().startsWith(path));
}

// The device line says before anyone tries when a device cannot be opened: held by another
// program (its lock is seen without opening the device), or not there at all. The permission
// case goes through the same check, tested as an unprivileged user in portopen_test.
TEST(SetupDialog, DeviceLineSaysWhenTheDeviceCannotBeOpened) {
  TPtyPair pty;
  TComEnv env(20, pty.slavePath());
  TComEnv missing(19, "/nonexistent/ttyKELMORA");
  const QString path = QString::fromStdString(pty.slavePath());
  {
    Dlg dlg(nullptr);
    EXPECT_EQ(dlg.cbport->itemData(19, Qt::ToolTipRole).toString(), path);
    EXPECT_EQ(dlg.cbport->itemData(18, Qt::ToolTipRole).toString(),
              "/nonexistent/ttyKELMORA: No such file or directory (no such device; is the adapter "
              "plugged in?)");
  }
  HCOM holder = OpenComPort("COM20");
  ASSERT_TRUE(holder);
  {
    Dlg dlg(nullptr);
    dlg.putsettings(19, 0, 0, 0, 0);
    EXPECT_EQ(dlg.lbdevice->toolTip(),
              path + ": Device or resource busy (held by another program)");
    EXPECT_EQ(dlg.cbport->toolTip(), dlg.lbdevice->toolTip());
  }
  holder->Close();
}

// Typed text never selects an item, not by completion, Enter or leaving the list: the list then
// shows its selected item again, which is what OK stores.
TEST_F(SetupTest, TypedTextGivesWayToTheSelectedItem) {
  EXPECT_TRUE(RunSetup([](Dlg& dlg) {
    TypeOver(dlg.cbparity, "o");
    EXPECT_EQ(dlg.cbparity->currentText(), "o") << "no inline completion to ODD";
    SendKey(dlg.cbparity, Qt::Key_Return);
    EXPECT_EQ(dlg.cbparity->currentText(), "NONE");
    EXPECT_EQ(dlg.cbparity->currentIndex(), TLintrex::NONEP);

    TypeOver(dlg.cbdata, "4");
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(dlg.cbdata, &out);
    EXPECT_EQ(dlg.cbdata->currentText(), "8");
    EXPECT_EQ(dlg.cbdata->currentIndex(), 4) << "the last row: the list runs 4 to 8";
    return Dlg::mrOk;
  }));
  EXPECT_EQ(lx.parity(), TLintrex::NONEP);
  EXPECT_EQ(lx.bytesize(), TLintrex::EIGHT);
}

// The rate list takes a typed rate: any rate from 50 to 4,000,000 becomes the rate of its own,
// a listed rate typed in full is that item, and anything else keeps both rates as they were.
// The typed rate shows again when the dialog next opens.
TEST_F(SetupTest, ATypedRateIsARateOfItsOwn) {
  struct TCase {
    const char* typed;
    TLintrex::Enum_lx_baudrate baudrate;
    int custombaud;
  } cases[] = {
      {"250000", TLintrex::BR9600, 250000},
      {"50", TLintrex::BR9600, 50},
      {"4000000", TLintrex::BR9600, 4000000},
      {"115200", TLintrex::BR115200, 0},
      {"9600", TLintrex::BR9600, 0},
      {"12", TLintrex::BR9600, 0},
      {"", TLintrex::BR9600, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.typed);
    SetUp();
    lx.setBaudrate(TLintrex::BR9600);
    EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
      TypeOver(dlg.cbbaud, c.typed);
      return Dlg::mrOk;
    }));
    EXPECT_EQ(lx.baudrate(), c.baudrate);
    EXPECT_EQ(lx.custombaud(), c.custombaud);
    if (c.custombaud == 0)
      continue;
    EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
      EXPECT_EQ(dlg.cbbaud->currentText(), c.typed);
      EXPECT_EQ(dlg.getcustombaud(), c.custombaud);
      return Dlg::mrOk;
    }));
    EXPECT_EQ(lx.custombaud(), c.custombaud) << "OK untouched keeps the rate of its own";
    // Choosing a listed rate from the list again ends the rate of its own.
    EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
      dlg.cbbaud->setCurrentIndex(TLintrex::BR921600);
      return Dlg::mrOk;
    }));
    EXPECT_EQ(lx.baudrate(), TLintrex::BR921600);
    EXPECT_EQ(lx.custombaud(), 0);
  }
}

// The data bits list runs "4" to "8" while the ordinals keep their values: each row stores its
// own size's ordinal, and each ordinal opens on its own row.
TEST_F(SetupTest, EachDataBitsRowStoresItsSizesOrdinal) {
  const std::pair<const char*, TLintrex::Enum_lx_bytesize> rows[] = {{"4", TLintrex::FOUR},
                                                                     {"5", TLintrex::FIVE},
                                                                     {"6", TLintrex::SIX},
                                                                     {"7", TLintrex::SEVEN},
                                                                     {"8", TLintrex::EIGHT}};
  for (int row = 0; row < static_cast<int>(std::size(rows)); ++row) {
    SCOPED_TRACE(rows[row].first);
    EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
      dlg.cbdata->setCurrentIndex(row);
      EXPECT_EQ(dlg.cbdata->currentText(), rows[row].first);
      return Dlg::mrOk;
    }));
    EXPECT_EQ(lx.bytesize(), rows[row].second);
    EXPECT_FALSE(RunSetup([&](Dlg& dlg) {
      EXPECT_EQ(dlg.cbdata->currentText(), rows[row].first);
      return Dlg::mrCancel;
    }));
  }
}

// Anything a user can type into the rate list: OK stores the listed rate its text names, or the
// rate of its own it names within 50 to 4,000,000 ("0250000" and "+250000" name 250000), or
// keeps both rates as they were; never a rate outside the range.
TEST_F(SetupTest, AnyTypedRateIsStoredAsItNamesOrKept) {
  std::mt19937 random(TestSeed());
  const QString keys = QStringLiteral("0123456789 -+.xa");
  for (int trial = 0; trial < 300; ++trial) {
    QString typed;
    const int length = static_cast<int>(random() % 9);
    for (int k = 0; k < length; ++k)
      typed += keys[static_cast<int>(random() % keys.size())];
    SCOPED_TRACE(typed.toStdString());
    lx.setBaudrate(TLintrex::BR9600);
    lx.setCustombaud(trial % 2 == 0 ? 0 : 31250);  // kept when the text names no rate
    const int custombefore = lx.custombaud();
    QString text;
    EXPECT_TRUE(RunSetup([&](Dlg& dlg) {
      TypeOver(dlg.cbbaud, typed);
      text = dlg.cbbaud->currentText();
      return Dlg::mrOk;
    }));
    bool number = false;
    const int rate = text.toInt(&number);
    const QStringList listed = {"2400",  "4800",   "9600",   "19200",  "38400",
                                "57600", "115200", "230400", "460800", "921600"};
    const bool named = number && rate >= 50 && rate <= 4000000;
    if (named && listed.contains(QString::number(rate))) {
      EXPECT_EQ(lx.baudrate(), listed.indexOf(QString::number(rate)));
      EXPECT_EQ(lx.custombaud(), 0);
    } else if (named) {
      EXPECT_EQ(lx.custombaud(), rate);
    } else {
      EXPECT_EQ(lx.baudrate(), TLintrex::BR9600);
      EXPECT_EQ(lx.custombaud(), custombefore);
    }
  }
}

}  // namespace
