// The main window: its controls and arrays, the config file it loads and saves, the command
// buttons, the normalising command edits and the caption refreshes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <cerrno>
#include <cstdio>
#include <random>
#include <set>
#include <utility>

#include "Lintrex.h"
#include "buttonconfig.h"
#include "captionbuttons.h"
#include "formprobe.h"
#include "intconv.h"
#include "ptypair.h"
#include "sessionend.h"

namespace {

// ---- Controls and arrays ----------------------------------------------------------------

TEST_F(FormTest, TitlesAndApplicationName) {
  TForm1& f = MakeForm();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Tavrel"));
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Kelmora"));
  // The display name is not set on its own (it follows the application name), so the
  // platform appends nothing to the title bar's "Tavrel".
  QCoreApplication::setApplicationName(QStringLiteral("probe"));
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("probe"));
  // Puts the title back to "Kelmora": the application object outlives this test, and the error box
  // tests compare their caption with that name.
  static_cast<TApplication*>(qApp)->SetTitle(QStringLiteral("Kelmora"));
  EXPECT_EQ(TApplication::Title(), QStringLiteral("Kelmora"));
}

// Looks at the window before a click on any control: captions, the state of the bit boxes, the
// order of the tabs and the stored port settings. The two button boxes gb1 and gb2 must start
// hidden; the tests that connect expect gb1 to become visible then.
TEST_F(FormTest, ControlsCarryTheirNamesAndStartDisconnected) {
  TForm1& f = MakeForm();
  const struct {
    const char* name;
    QString text;
  } buttons[] = {
      {"btconnect", QStringLiteral("打开串口")},
      {"btsetup", QStringLiteral("设置串口")},
      {"btupdatebutton", "Update"},
      {"btupdatespeedbutton", "Update"},
      {"Button21", "Update"},
      {"Button22", "Update"},
  };
  for (const auto& b : buttons) {
    auto* button = Child<QPushButton>(f, b.name);
    // The lookup by object name can give null, so the test has to stop here before the next line
    // reads through the pointer.
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->text(), b.text) << b.name;
  }
  EXPECT_TRUE(f.btsetup->isEnabled());
  EXPECT_EQ(Child<QLabel>(f, "Label1")->text(), "Tx");
  EXPECT_EQ(Child<QLabel>(f, "lbtx")->text(), "");
  EXPECT_EQ(Child<QLabel>(f, "lbrx")->text(), "0");
  EXPECT_EQ(Child<QLabel>(f, "lbrx")->textFormat(), Qt::PlainText);
  auto* panel = Child<QFrame>(f, "Panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
  for (int k = 0; k < 8; ++k) {
    auto* box = Child<QCheckBox>(f, QStringLiteral("cb%1").arg(k));
    ASSERT_NE(box, nullptr) << k;
    EXPECT_TRUE(panel->isAncestorOf(box));
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());
  }
  // Bit 0 is the rightmost box.
  f.show();
  // Each box must lie further left than the one numbered one lower, which puts cb7 at the left end
  // and cb0 at the right, as the bits of a byte are written.
  for (int k = 1; k < 8; ++k) {
    EXPECT_LT(Child<QCheckBox>(f, QStringLiteral("cb%1").arg(k))->x(),
              Child<QCheckBox>(f, QStringLiteral("cb%1").arg(k - 1))->x());
  }
  // isHidden() tells the box's own state. isVisible() would also be false merely because the page
  // or the window around it is not shown.
  EXPECT_TRUE(Child<QGroupBox>(f, "gb1")->isHidden());
  EXPECT_TRUE(Child<QGroupBox>(f, "gb2")->isHidden());

  auto* pages = Child<QTabWidget>(f, "PageControl1");
  ASSERT_NE(pages, nullptr);
  // Tab order and object names disagree: the second tab, "设置1", is TabSheet2 and the third, "设置2",
  // is TabSheet1. The tests below that switch pages by name depend on this mapping.
  const struct {
    const char* name;
    QString caption;
  } order[] = {{"ts1", QStringLiteral("操作")},
               {"TabSheet2", QStringLiteral("设置1")},
               {"TabSheet1", QStringLiteral("设置2")},
               {"TabSheet3", QStringLiteral("设置3")},
               {"TabSheet4", QStringLiteral("设置4")}};
  ASSERT_EQ(pages->count(), 5);
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(pages->widget(p)->objectName(), order[p].name);
    EXPECT_EQ(pages->tabText(p), order[p].caption);
  }
  EXPECT_EQ(pages->currentIndex(), 0);

  // The serial component, owned by the window, with its stored settings.
  auto* lx = f.findChild<TLintrex*>("lx");
  // The component found by its object name must be the very object the form's member points to, so
  // that both ways of reaching it give the same port.
  ASSERT_EQ(lx, f.lx);
  EXPECT_EQ(lx->parent(), &f);
  EXPECT_EQ(lx->baudrate(), TLintrex::BR9600);
  EXPECT_EQ(lx->bytesize(), TLintrex::EIGHT);
  EXPECT_EQ(lx->parity(), TLintrex::NONEP);
  EXPECT_EQ(lx->stopbits(), TLintrex::ONEBIT);
  EXPECT_EQ(lx->port(), TLintrex::COM1);
  EXPECT_FALSE(lx->connect());
}

TEST_F(FormTest, CommandButtonsCarryTagAndGroup) {
  TForm1& f = MakeForm();
  auto* gb1 = Child<QGroupBox>(f, "gb1");
  auto* gb2 = Child<QGroupBox>(f, "gb2");
  for (int i = 1; i <= kPushButtonCount; ++i) {
    auto* b = Child<QPushButton>(f, QStringLiteral("Button%1").arg(i));
    ASSERT_NE(b, nullptr) << i;
    EXPECT_TRUE(gb1->isAncestorOf(b));
    // Tags count from 1, like the numbers in the object names and the indexes of the control
    // arrays. A property that was not set reads as 0, which no i equals, so a missing tag fails
    // here too.
    EXPECT_EQ(b->property("Tag").toInt(), i);
  }
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    auto* b = Child<QToolButton>(f, QStringLiteral("SpeedButton%1").arg(j));
    ASSERT_NE(b, nullptr) << j;
    EXPECT_TRUE(gb2->isAncestorOf(b));
    EXPECT_TRUE(b->isCheckable());
    EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(b->property("Tag").toInt(), j);
    // The group number differs from button to button. ToggleButtonAlternatesCaptionAndCommand
    // checks the behaviour that goes with it: pressing one toggle button leaves the others as they
    // are.
    EXPECT_EQ(b->property("GroupIndex").toInt(), j);
  }
}

// Numbers shown by the labels of a box, in any order.
std::set<int> NumberLabels(const QWidget* box) {
  std::set<int> numbers;
  // findChildren() searches the whole subtree, so labels inside nested containers of the box count
  // as well.
  for (const QLabel* label : box->findChildren<QLabel*>()) {
    bool ok = false;
    // Labels with other text make toInt() clear ok and are passed over, so a box may hold further
    // labels without upsetting the comparison.
    const int n = label->text().toInt(&ok);
    if (ok)
      numbers.insert(n);
  }
  return numbers;
}

// Both ends belong to the range: Range(11, 20) holds ten numbers. With from above to the set is
// empty.
std::set<int> Range(int from, int to) {
  std::set<int> numbers;
  for (int n = from; n <= to; ++n)
    numbers.insert(n);
  return numbers;
}

TEST_F(FormTest, SettingsBoxesSitOnTheirPagesWithTheirNumbers) {
  TForm1& f = MakeForm();
  const struct {
    const char* box;
    const char* page;
    const char* title;
    // The number on the box's first row. The rows run on for ten, so GroupBox4 with 11 must show
    // the labels 11 to 20.
    int first;
    int firstEdit;  // the lowest-numbered edit in the box
  } boxes[] = {
      {"GroupBox3", "TabSheet2", "1-10", 1, 1},  {"GroupBox4", "TabSheet2", "11-20", 11, 21},
      {"GroupBox5", "TabSheet1", "Up", 1, 41},   {"GroupBox6", "TabSheet1", "Down", 1, 61},
      {"GroupBox1", "TabSheet3", "Up", 11, 81},  {"GroupBox2", "TabSheet3", "Down", 11, 101},
      {"GroupBox7", "TabSheet4", "Up", 21, 121}, {"GroupBox8", "TabSheet4", "Down", 21, 141},
  };
  std::set<QLineEdit*> seen;
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.box);
    auto* box = Child<QGroupBox>(f, b.box);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(Child<QWidget>(f, b.page)->isAncestorOf(box));
    EXPECT_EQ(box->title(), b.title);
    EXPECT_EQ(NumberLabels(box), Range(b.first, b.first + 9));
    // Each box holds the 20 edits numbered from its first one on.
    const auto edits = box->findChildren<QLineEdit*>();
    EXPECT_EQ(edits.size(), 20);
    // Ten rows with a caption and a command edit each make the 20 edits. GroupBox4 starts at
    // Edit21 and so must hold Edit21 to Edit40.
    for (int n = b.firstEdit; n < b.firstEdit + 20; ++n) {
      QLineEdit* edit = EditNo(f, n);
      ASSERT_NE(edit, nullptr) << n;
      EXPECT_TRUE(box->isAncestorOf(edit)) << n;
      seen.insert(edit);
    }
  }
  // Eight boxes of 20 edits give 160 in total. As seen is a set, an edit found in two boxes would
  // count once and leave the sum short.
  EXPECT_EQ(seen.size(), size_t{kConfigValueCount});
  // The whole window has no line edit beyond those in the boxes, so the config file covers every
  // one of them.
  EXPECT_EQ(f.findChildren<QLineEdit*>().size(), kConfigValueCount);
  // Number labels beside the command buttons.
  EXPECT_EQ(NumberLabels(Child<QWidget>(f, "gb1")), Range(1, kPushButtonCount));
  EXPECT_EQ(NumberLabels(Child<QWidget>(f, "gb2")), Range(1, kToggleButtonCount));
  // Each settings page has exactly its one "Update" button.
  const std::pair<const char*, const char*> updates[] = {{"TabSheet2", "btupdatebutton"},
                                                         {"TabSheet1", "btupdatespeedbutton"},
                                                         {"TabSheet3", "Button21"},
                                                         {"TabSheet4", "Button22"}};
  for (const auto& [page, button] : updates) {
    EXPECT_TRUE(Child<QWidget>(f, page)->isAncestorOf(Child<QWidget>(f, button))) << button;
  }
}

// Pins how array indexes map to edit numbers. For push button i the command is Edit 2i-1 and the
// caption Edit 2i. Toggle buttons come in blocks of ten: up captions start at Edit42, 82 and 122,
// down captions 20 higher, and the matching command is one lower than its caption. Up caption 11
// is therefore Edit82 and down caption 30 is Edit160.
TEST_F(FormTest, ControlArraysFollowTheEditNumbering) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  const struct {
    const char* array;
    // A pointer to the probe's accessor lets one loop check the six arrays; the name in the first
    // column serves the failure message only.
    QLineEdit* (TForm1Probe::*get)(int) const;
    int index;
    int edit;
  } cases[] = {
      {"edbtcaption", &TForm1Probe::edbtcaption, 1, 2},
      {"edbtcaption", &TForm1Probe::edbtcaption, 7, 14},
      {"edbtcaption", &TForm1Probe::edbtcaption, 20, 40},
      {"edbtcommand", &TForm1Probe::edbtcommand, 1, 1},
      {"edbtcommand", &TForm1Probe::edbtcommand, 20, 39},
      {"edupcaption", &TForm1Probe::edupcaption, 1, 42},
      {"edupcaption", &TForm1Probe::edupcaption, 10, 60},
      {"edupcaption", &TForm1Probe::edupcaption, 11, 82},
      {"edupcaption", &TForm1Probe::edupcaption, 20, 100},
      {"edupcaption", &TForm1Probe::edupcaption, 21, 122},
      {"edupcaption", &TForm1Probe::edupcaption, 30, 140},
      {"edupcommand", &TForm1Probe::edupcommand, 1, 41},
      {"edupcommand", &TForm1Probe::edupcommand, 11, 81},
      {"edupcommand", &TForm1Probe::edupcommand, 30, 139},
      {"eddowncaption", &TForm1Probe::eddowncaption, 1, 62},
      {"eddowncaption", &TForm1Probe::eddowncaption, 10, 80},
      {"eddowncaption", &TForm1Probe::eddowncaption, 11, 102},
      {"eddowncaption", &TForm1Probe::eddowncaption, 21, 142},
      {"eddowncaption", &TForm1Probe::eddowncaption, 30, 160},
      {"eddowncommand", &TForm1Probe::eddowncommand, 1, 61},
      {"eddowncommand", &TForm1Probe::eddowncommand, 20, 119},
      {"eddowncommand", &TForm1Probe::eddowncommand, 30, 159},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((probe.*c.get)(c.index), EditNo(f, c.edit)) << c.array << "[" << c.index << "]";
  }
  // The six edit arrays together hold every edit once.
  std::set<QLineEdit*> all;
  for (int i = 1; i <= kPushButtonCount; ++i)
    all.insert({probe.edbtcaption(i), probe.edbtcommand(i)});
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    all.insert({probe.edupcaption(j), probe.edupcommand(j), probe.eddowncaption(j),
                probe.eddowncommand(j)});
  }
  // A slot without an edit would put null into the set. With null removed, 160 entries from 20 * 2
  // + 30 * 4 slots are possible only if each slot holds an edit of its own.
  all.erase(nullptr);
  EXPECT_EQ(all.size(), size_t{kConfigValueCount});
  for (int i = 1; i <= kPushButtonCount; ++i) {
    EXPECT_EQ(probe.btbuttons(i), Child<QPushButton>(f, QStringLiteral("Button%1").arg(i)));
  }
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    EXPECT_EQ(probe.sbbuttons(j), Child<QToolButton>(f, QStringLiteral("SpeedButton%1").arg(j)));
  }
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(probe.cbbits(k), Child<QCheckBox>(f, QStringLiteral("cb%1").arg(k)));
  }
}

// ---- The config file ----------------------------------------------------------------------

// The edit that holds line k of the file: two lines per push button, then four per toggle
// button (up caption, up command, down caption, down command).
QLineEdit* PositionEdit(const TForm1& f, int k) {
  // The cast is there for the probe's constructor, which takes a non-const form. Nothing is
  // changed through it here.
  const TForm1Probe probe(const_cast<TForm1&>(f));
  if (k <= 40) {
    // Integer division pairs the lines: 1 and 2 give button 1, 39 and 40 give button 20. The odd
    // line of a pair is the caption, the even one the command.
    const int i = (k + 1) / 2;
    return k % 2 == 1 ? probe.edbtcaption(i) : probe.edbtcommand(i);
  }
  const int j = (k - 41) / 4 + 1;
  switch ((k - 41) % 4) {
    case 0:
      return probe.edupcaption(j);
    case 1:
      return probe.edupcommand(j);
    case 2:
      return probe.eddowncaption(j);
    default:
      return probe.eddowncommand(j);
  }
}

// Line k (from 1) of config.txt: its default, and whether its edit normalises.
QString DefaultAt(int k) {
  return ConfigDefault(k - 1);
}

bool NormalisingAt(int k) {
  return NormalisingValue(k - 1);
}

bool CommandAt(int k) {
  return k <= 40 ? k % 2 == 0 : (k - 41) % 2 == 1;
}

// A distinct value for line k: text for captions, a number that is already a byte for commands.
QString ValueAt(int k) {
  return CommandAt(k) ? QString::number(k) : QStringLiteral("c%1").arg(k);
}

// Both ends are included, and the last line gets its line end as well. That matches the form in
// which the window writes its file.
QByteArray Joined(int from, int to, const char* lineEnd) {
  QByteArray bytes;
  for (int k = from; k <= to; ++k)
    bytes += ValueAt(k).toUtf8() + lineEnd;
  return bytes;
}

// The exact bytes a close writes when nothing was loaded or edited: 20 pairs and 30 groups of four
// lines, CR LF after each line including the last.
QByteArray DefaultFile() {
  QByteArray bytes;
  for (int i = 0; i < kPushButtonCount; ++i)
    bytes += "Button1\r\n1\r\n";
  for (int j = 0; j < kToggleButtonCount; ++j)
    bytes += "UpCaption\r\n1\r\nDownCaption\r\n1\r\n";
  return bytes;
}

struct TLoadCase {
  const char* name;
  QByteArray bytes;
  // Holds at most 160 entries, one for each edit the file reaches. Positions past its end are
  // expected to show DefaultAt.
  QStringList lines;  // the file's lines as the read form cuts them
};

std::vector<TLoadCase> LoadCases() {
  QStringList all;
  for (int k = 1; k <= kConfigValueCount; ++k)
    all << ValueAt(k);
  std::vector<TLoadCase> cases;
  cases.push_back({"CR LF", Joined(1, kConfigValueCount, "\r\n"), all});
  cases.push_back({"LF", Joined(1, kConfigValueCount, "\n"), all});
  cases.push_back({"CR", Joined(1, kConfigValueCount, "\r"), all});
  // LF CR ends two lines, the second one empty; at the very end too.
  QStringList withEmpties;
  // 80 values, each followed by an empty line, fill the 160 positions. The values land on the odd
  // lines, the captions, and the empty texts on the even ones, the commands; there a normalising
  // edit shows "0" while the others stay empty.
  for (int k = 1; k <= 80; ++k)
    withEmpties << ValueAt(k) << QString();
  cases.push_back({"LF CR", Joined(1, 80, "\n\r"), withEmpties});
  cases.push_back({"NUL in line 30",
                   Joined(1, 29, "\r\n") +
                       QByteArray("12\0"
                                  "34\r\n",
                                  6) +
                       Joined(31, kConfigValueCount, "\r\n"),
                   all.mid(0, 29) << "12"});
  cases.push_back({"empty", QByteArray(), {}});
  // The file ends between the caption and the command of push button 20, so the caption comes from
  // the file and the command stays "1". The next case ends in the same way after the first line of
  // toggle button 1.
  cases.push_back({"39 lines", Joined(1, 39, "\r\n"), all.mid(0, 39)});
  cases.push_back({"41 lines", Joined(1, 41, "\r\n"), all.mid(0, 41)});
  cases.push_back({"170 lines", Joined(1, 170, "\r\n"), all});
  QStringList spaces = all;
  spaces[0] = "   ";
  spaces[40] = " ";
  cases.push_back(
      {"spaces only",
       "   \r\n" + Joined(2, 40, "\r\n") + " \r\n" + Joined(42, kConfigValueCount, "\r\n"),
       spaces});
  return cases;
}

TEST_F(FormTest, LoadTakesTheLinesInPositionOrderAndKeepsDefaultsBeyond) {
  for (const TLoadCase& c : LoadCases()) {
    SCOPED_TRACE(c.name);
    // The file has to be in place before the form is made, because the edits are compared right
    // afterwards with no further call to load it.
    PutFile(ConfigFile(), c.bytes);
    TForm1& f = MakeForm();
    const TForm1Probe probe(f);
    for (int k = 1; k <= kConfigValueCount; ++k) {
      QString expected = DefaultAt(k);
      if (k <= c.lines.size()) {
        expected = c.lines[k - 1];
        // An empty command line does not stay empty in a normalising edit: it is no number, and
        // such text becomes "0".
        if (NormalisingAt(k) && expected.isEmpty())
          expected = QStringLiteral("0");
      }
      EXPECT_EQ(PositionEdit(f, k)->text(), expected) << "line " << k;
    }
    // Loading also carries the captions over to the buttons, with no click on an "Update" button.
    // A toggle button shows its up caption, as it starts unchecked.
    for (int i = 1; i <= kPushButtonCount; ++i)
      EXPECT_EQ(probe.btbuttons(i)->text(), probe.edbtcaption(i)->text());
    for (int j = 1; j <= kToggleButtonCount; ++j)
      EXPECT_EQ(probe.sbbuttons(j)->text(), probe.edupcaption(j)->text());
    EXPECT_TRUE(ErrorBoxes().empty());
    EXPECT_TRUE(MessageBoxes().empty());
  }
}

TEST_F(FormTest, WithoutAFileEverythingIsDefaultAndCloseWritesTheDefaultFile) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  for (int i = 1; i <= kPushButtonCount; ++i)
    EXPECT_EQ(probe.btbuttons(i)->text(), "Button1");
  for (int j = 1; j <= kToggleButtonCount; ++j)
    EXPECT_EQ(probe.sbbuttons(j)->text(), "UpCaption");
  EXPECT_TRUE(Child<QGroupBox>(f, "gb1")->isHidden());
  f.show();
  EXPECT_TRUE(f.close());
  EXPECT_EQ(FileBytes(ConfigFile()), DefaultFile());
  EXPECT_TRUE(ErrorBoxes().empty());
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(FormTest, LoadedCommandsAreNormalisedOnlyInTheNormalisingEdits) {
  QStringList lines;
  for (int k = 1; k <= kConfigValueCount; ++k)
    lines << DefaultAt(k);
  lines[1] = "300";   // command of push button 1
  lines[3] = "abc";   // command of push button 2
  lines[41] = "300";  // up command of toggle button 1
  lines[45] = "-1";   // up command of toggle button 2
  lines[43] = "300";  // down command of toggle button 1
  lines[47] = "abc";  // down command of toggle button 2
  PutFile(ConfigFile(), lines.join("\r\n").toUtf8());
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  // 300 - 256 = 44, the low byte. Toggle button 1 has a normalising edit for its up command, so
  // the same 300 gives 44 there but stays 300 in its down command.
  EXPECT_EQ(probe.edbtcommand(1)->text(), "44");
  EXPECT_EQ(probe.edbtcommand(2)->text(), "0");
  EXPECT_EQ(probe.edupcommand(1)->text(), "44");
  EXPECT_EQ(probe.edupcommand(2)->text(), "-1");
  EXPECT_EQ(probe.eddowncommand(1)->text(), "300");
  EXPECT_EQ(probe.eddowncommand(2)->text(), "abc");
}

TEST_F(FormTest, CloseRewritesAnyFileInTheWrittenForm) {
  // LF line ends and lines beyond 160 come back as exactly 160 lines with CR LF.
  PutFile(ConfigFile(), Joined(1, 170, "\n"));
  TForm1& f = MakeForm();
  f.show();
  EXPECT_TRUE(f.close());
  EXPECT_EQ(FileBytes(ConfigFile()), Joined(1, kConfigValueCount, "\r\n"));
}

TEST_F(FormTest, CloseSavesEditsAsTheyStandWithoutUpdate) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  probe.edbtcaption(3)->setText(QStringLiteral("开"));
  probe.eddowncommand(30)->setText("abc");
  probe.edupcaption(30)->setText("");
  f.show();
  ASSERT_TRUE(f.close());
  QByteArray expected = DefaultFile();
  QList<QByteArray> lines = expected.split('\n');
  lines[4] = "开\r";
  lines[159] = "abc\r";
  lines[156] = "\r";
  EXPECT_EQ(FileBytes(ConfigFile()), lines.join('\n'));
}

TEST_F(FormTest, Gb18030FileLoadsChineseAndIsWrittenBackUnchanged) {
  QByteArray bytes;
  for (int k = 1; k <= kConfigValueCount; ++k) {
    if (k == 1) {
      // The byte B2 cannot begin a UTF-8 sequence, so the file is not valid UTF-8, and the caption
      // comes out right only if the load falls back to the Chinese encoding.
      bytes += "\xB2\xD9\xD7\xF7";  // 操作
    } else if (k == 43) {
      // The space belongs to the caption and also ends the escape: a hexadecimal escape takes in
      // as many hex digits as follow, so a 1 directly after C3 would become part of it.
      bytes += "\xC9\xE8\xD6\xC3 1";  // 设置 1
    } else {
      bytes += ValueAt(k).toLatin1();
    }
    bytes += "\r\n";
  }
  PutFile(ConfigFile(), bytes);
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  EXPECT_EQ(probe.btbuttons(1)->text(), QStringLiteral("操作"));
  EXPECT_EQ(probe.eddowncaption(1)->text(), QStringLiteral("设置 1"));
  f.show();
  ASSERT_TRUE(f.close());
  EXPECT_EQ(FileBytes(ConfigFile()), bytes);
}

// A save that fails keeps the window open where it would lose a change of the user's, with
// the cause in the box; where nothing the user did is lost, the window closes without a box.
TEST_F(FormTest, FailedSaveShowsTheErrorAndKeepsTheWindowOpen) {
  // An ordinary file takes the place of the config directory. A path below it cannot be opened or
  // created, which makes both the load and the save fail with "Not a directory".
  PutFile(dir.filePath("plainfile"), "x");
  form = std::make_unique<TForm1>(nullptr, dir.filePath("plainfile"));
  const QString path = dir.filePath("plainfile/config.txt");
  EXPECT_EQ(form->ConfigPath(), path);
  EXPECT_TRUE(ErrorBoxes().empty());  // the failed load is silent
  form->show();
  // Edit2 is the caption of push button 1, the first line of the file. With it changed there is
  // something to lose, and the close has to be refused.
  EditNo(*form, 2)->setText(QStringLiteral("edited"));
  // The second attempt shows that a failed save leaves the change pending: the window refuses
  // again and adds one more box instead of closing.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(ErrorBoxes().size(), static_cast<size_t>(attempt));
    EXPECT_EQ(ErrorBoxes().back().text, "Cannot create file " + path + ". Not a directory.");
    EXPECT_EQ(ErrorBoxes().back().caption, "Kelmora");
  }
  // Typed back to what was loaded, the edit is no change any more.
  EditNo(*form, 2)->setText(QStringLiteral("Button1"));
  // The save can still not succeed, but the texts equal those at the start, so the window closes
  // and the number of boxes stays at two.
  EXPECT_TRUE(form->close());
  EXPECT_EQ(ErrorBoxes().size(), 2u);

  TForm1 untouched(nullptr, dir.filePath("plainfile"));
  untouched.show();
  EXPECT_TRUE(untouched.close()) << "nothing of the user's to lose";
  EXPECT_EQ(ErrorBoxes().size(), 2u);
  EXPECT_EQ(FileBytes(dir.filePath("plainfile")), QByteArray("x"));
}

// The close-and-save path itself, as a close or the end of a session calls it: written,
// nothing to save, or failed with its cause, and never a box for a file error.
TEST_F(FormTest, CloseAndSaveSaysWhatItDid) {
  TForm1& f = MakeForm();
  EXPECT_EQ(f.CloseAndSave().kind, TSaveResult::Written);
  EXPECT_EQ(FileBytes(ConfigFile()), DefaultFile());
  // The first call wrote the defaults, so the second finds the same content and has nothing to
  // write. Changing one edit makes the next call write again.
  EXPECT_EQ(f.CloseAndSave().kind, TSaveResult::Unchanged) << "the file holds it already";
  EditNo(f, 2)->setText(QStringLiteral("changed"));
  EXPECT_EQ(f.CloseAndSave().kind, TSaveResult::Written);
  EXPECT_EQ(f.CloseAndSave().kind, TSaveResult::Unchanged);

  PutFile(dir.filePath("plainfile"), "x");
  TForm1 blocked(nullptr, dir.filePath("plainfile"));
  // The failure is reported even though nothing was edited in this form. In the test before,
  // close() still succeeds in that situation, so refusing to close is a decision made on top of
  // this result.
  const TSaveResult failed = blocked.CloseAndSave();
  EXPECT_EQ(failed.kind, TSaveResult::Failed);
  EXPECT_EQ(failed.error, ENOTDIR);
  EXPECT_TRUE(ErrorBoxes().empty());
  EXPECT_TRUE(MessageBoxes().empty());
}

// ---- Normalising command edits ------------------------------------------------------------

TEST_F(FormTest, NormalisingEditsHoldAByteValue) {
  TForm1& f = MakeForm();
  // The text is read as a number and its low byte shown: -1 gives 255, 300 gives 44 and 256 gives
  // 0. Eight hex digits are read as 32 bits, so $FFFFFFFF is -1 and shows 255. Text that is no
  // number in the int range, such as "abc", "7 " with its trailing space or 2147483648, gives 0.
  const struct {
    const char16_t* typed;
    const char* shown;
  } cases[] = {
      {u"-", "0"},          {u"-1", "255"},        {u"0x41", "65"},       {u"$41", "65"},
      {u"x41", "65"},       {u" 7", "7"},          {u"7 ", "0"},          {u"", "0"},
      {u"2147483648", "0"}, {u"$FFFFFFFF", "255"}, {u"007", "7"},         {u"300", "44"},
      {u"256", "0"},        {u"abc", "0"},         {u"-2147483648", "0"}, {u"200", "200"},
  };
  for (int n : {1, 3, 39, 41, 81, 121}) {
    for (const auto& c : cases) {
      const QString typed = QString::fromUtf16(c.typed);
      QLineEdit* edit = EditNo(f, n);
      // Setting a text that already stands in the edit emits no change signal. No row of the table
      // types "9", so starting from it makes each row a real change.
      edit->setText(QStringLiteral("9"));
      edit->setText(typed);
      EXPECT_EQ(edit->text(), c.shown) << "Edit" << n << " '" << typed.toStdString() << "'";
    }
  }
  // The other command edits keep what they are given.
  for (int n : {43, 61, 83, 101, 123, 159}) {
    EditNo(f, n)->setText("300");
    EXPECT_EQ(EditNo(f, n)->text(), "300") << n;
    EditNo(f, n)->setText("abc");
    EXPECT_EQ(EditNo(f, n)->text(), "abc") << n;
  }
}

// Types `text` one key at a time into `edit`, which has the focus.
void TypeKeys(QLineEdit* edit, const QString& text) {
  for (const QChar ch : text) {
    // The edit inserts the text carried by the event, so a key code of 0 is enough for plain
    // characters. sendEvent() returns after the edit has handled the key, so the result can be
    // compared at once.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &release);
  }
}

void PressReturn(QLineEdit* edit) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &press);
}

// Plain decimal is normalised at each keystroke; leading spaces, a sign or a hexadecimal prefix,
// and what follows, stay as typed until the editing ends (Return, or the focus leaving).
TEST_F(FormTest, TypingIntoANormalisingEditNormalisesEachKeystroke) {
  TForm1& f = MakeForm();
  ASSERT_TRUE(ShowActive(f));
  f.PageControl1->setCurrentWidget(f.TabSheet2);
  QLineEdit* edit = EditNo(f, 1);
  SetFocusTo(edit);
  // "300" passes through 3 and 30, and the third key makes 300, which turns into 44 immediately.
  // "-12" waits as typed and settles at 256 - 12 = 244. Waiting ends early when the text can no
  // longer become a number: "-x", "0x4g" and a ninth hex digit give "0" at that key.
  const struct {
    const char* typed;
    std::vector<const char*> shown;  // after each key
    const char* settled;             // after Return
  } cases[] = {
      {"300", {"3", "30", "44"}, "44"},
      {"-", {"-"}, "0"},
      {"-1", {"-", "-1"}, "255"},
      {"-12", {"-", "-1", "-12"}, "244"},
      {"$41", {"$", "$4", "$41"}, "65"},
      {"0x41", {"0", "0x", "0x4", "0x41"}, "65"},
      {"0X7f", {"0", "0X", "0X7", "0X7f"}, "127"},
      {"x", {"x"}, "0"},
      {"+5", {"+", "+5"}, "5"},
      {" 7", {" ", " 7"}, "7"},
      {" 12", {" ", " 1", " 12"}, "12"},
      {"7 ", {"7", "0"}, "0"},
      {"-x", {"-", "0"}, "0"},
      {"0x4g", {"0", "0x", "0x4", "0"}, "0"},
      {"$123456789",
       {"$", "$1", "$12", "$123", "$1234", "$12345", "$123456", "$1234567", "$12345678", "0"},
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The first key replaces the selected result of the row before, so each row starts afresh by
    // typing and not through setText().
    edit->selectAll();
    const QString typed = QString::fromLatin1(c.typed);
    // Protects the indexing below: a row needs one expected text for each key typed.
    ASSERT_EQ(c.shown.size(), static_cast<size_t>(typed.size()));
    for (qsizetype k = 0; k < typed.size(); ++k) {
      TypeKeys(edit, typed.mid(k, 1));
      EXPECT_EQ(edit->text(), c.shown[k]) << "after key " << k + 1;
    }
    PressReturn(edit);
    EXPECT_EQ(edit->text(), c.settled);
  }
  // Left unfinished, the focus leaving settles it too.
  edit->selectAll();
  TypeKeys(edit, QStringLiteral("0x"));
  // A prefix without digits is no number, so the "0x" left behind turns into "0" once the focus is
  // gone.
  SetFocusTo(EditNo(f, 2));
  EXPECT_EQ(edit->text(), "0");
}

// A random text that StrToInt takes, in any of its forms: leading spaces, a sign or a
// hexadecimal prefix, leading zeros, digits of either case, any value in range.
QString RandomNumberText(std::mt19937& random) {
  // Gives 0 to n - 1, so n has to be at least 1.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  QString text(pick(3), u' ');
  // 0 is plain decimal, 1 has a minus, 2 a plus and 3 a hexadecimal prefix.
  const int form = pick(4);
  if (form == 3) {
    static const char* const prefixes[] = {"$", "x", "X", "0x", "0X"};
    text += QString::fromLatin1(prefixes[pick(5)]) + QString(pick(3), u'0');
    // One to eight digits fit 32 bits. The zeros put in front add to the length but not to the
    // value, so up to ten digits can appear.
    const int digits = 1 + pick(8);
    // The digit string has 22 characters, ten figures and six letters in either case, and the pick
    // must stay in step with that number.
    for (int k = 0; k < digits; ++k)
      text += QChar::fromLatin1("0123456789abcdefABCDEF"[pick(22)]);
    return text;
  }
  text += QString::fromLatin1(form == 0 ? "" : form == 1 ? "-" : "+") + QString(pick(3), u'0');
  const int64_t limit = form == 1 ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  // The scale is a random power of two from 1 to 2^31. Without it nearly every number would have
  // nine or ten digits, and short ones would hardly be tried.
  const int64_t scale = int64_t{1} << pick(32);  // small and large values alike
  text += QString::number(static_cast<int64_t>(random() % static_cast<uint64_t>(scale)) % limit);
  return text;
}

// Typing a number key by key ends where pasting it ends, for every form StrToInt takes, both
// while the edit still has the focus and once Return has settled it.
TEST_F(FormTest, TypingANumberGivesWhatPastingItGives) {
  TForm1& f = MakeForm();
  ASSERT_TRUE(ShowActive(f));
  f.PageControl1->setCurrentWidget(f.TabSheet2);
  QLineEdit* typedInto = EditNo(f, 1);
  QLineEdit* pastedInto = EditNo(f, 3);
  // A random seed gives new texts on each run. It is printed below so that a failing run can be
  // repeated by setting the variable.
  const unsigned seed = qEnvironmentVariableIsSet("KELMORA_SEED")
                            ? qEnvironmentVariableIntValue("KELMORA_SEED")
                            : std::random_device{}();
  std::printf("seed %u (KELMORA_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  for (int trial = 0; trial < 300; ++trial) {
    const QString text = RandomNumberText(random);
    SCOPED_TRACE("'" + text.toStdString() + "'");
    // The low byte of the number, taken directly, serves as the reference for both ways of
    // entering it.
    const QString expected = QString::number(StrToInt(text) & 0xFF);
    SetFocusTo(typedInto);
    typedInto->selectAll();
    // Reducing at each key gives the same byte as reducing at the end, since dropping multiples of
    // 256 does not affect the low byte of value * 10 + digit. For "3001" the edit holds 44 after
    // three keys, then 441 becomes 185, and 3001 - 11 * 256 is 185 too.
    TypeKeys(typedInto, text);
    // Read before Return settles the edit, because the comparison with the pasted text further
    // down concerns the state while editing still goes on.
    const QString typedShows = typedInto->text();
    PressReturn(typedInto);
    EXPECT_EQ(typedInto->text().toStdString(), expected.toStdString());
    SetFocusTo(pastedInto);
    pastedInto->selectAll();
    QGuiApplication::clipboard()->setText(text);
    // The clipboard brings the whole text in one change, where typing runs through every shorter
    // text first.
    pastedInto->paste();
    // Leading spaces before a plain "0" go with its normalisation while typing; the rest
    // reads the same typed or pasted even before the editing ends.
    if (!text.startsWith(u' ')) {
      EXPECT_EQ(pastedInto->text().toStdString(), typedShows.toStdString())
          << "before the editing ends";
    }
    SetFocusTo(typedInto);  // the focus leaving ends the editing as Return does
    EXPECT_EQ(pastedInto->text().toStdString(), expected.toStdString());
    // Stops at the first text that fails, so that the output shows one case and not up to 300.
    if (HasFailure())
      break;
  }
}

// A normal value is never set again, so typing and deleting in the middle keep the cursor
// where the key put it, and undo works as in any edit.
TEST_F(FormTest, EditingANormalisingEditKeepsTheCursorAndUndo) {
  TForm1& f = MakeForm();
  ASSERT_TRUE(ShowActive(f));
  f.PageControl1->setCurrentWidget(f.TabSheet2);
  QLineEdit* edit = EditNo(f, 1);
  SetFocusTo(edit);
  const auto key = [&](Qt::Key k, const QString& text = {},
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers, text);
    QApplication::sendEvent(edit, &release);
  };
  // "255" without its first digit is "55", already normal, so the cursor stays at 0 and undo
  // brings "255" back. In the last row "25" and a 6 make 256, whose low byte is 0; that text is
  // set anew, and the cursor ends behind its one digit.
  const struct Step {
    const char* what;
    const char* start;  // nullptr: go on from the step before
    int cursor;         // where the cursor is put first; -1: leave it
    Qt::Key key;
    const char* text;
    Qt::KeyboardModifiers modifiers;
    const char* shown;
    int cursorAfter;  // -1: not checked
  } steps[] = {
      {"Delete at the start of 255", "255", 0, Qt::Key_Delete, "", Qt::NoModifier, "55", 0},
      {"undo", nullptr, -1, Qt::Key_Z, "", Qt::ControlModifier, "255", -1},
      {"5 typed into the middle of 12", "12", 1, Qt::Key_5, "5", Qt::NoModifier, "152", 2},
      {"Backspace in the middle", nullptr, -1, Qt::Key_Backspace, "", Qt::NoModifier, "12", 1},
      {"undo", nullptr, -1, Qt::Key_Z, "", Qt::ControlModifier, "152", -1},
      {"a value that needs normalising", "25", 2, Qt::Key_6, "6", Qt::NoModifier, "0", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.start != nullptr) {
      // setText() clears the undo history and moves the cursor to the end. That is why rows that
      // test undo continue from the row before, and why the cursor is placed afterwards.
      edit->setText(QString::fromLatin1(step.start));
      edit->setCursorPosition(step.cursor);
    }
    key(step.key, QString::fromLatin1(step.text), step.modifiers);
    EXPECT_EQ(edit->text(), step.shown);
    if (step.cursorAfter >= 0) {
      EXPECT_EQ(edit->cursorPosition(), step.cursorAfter);
    }
  }
}

// A keystroke whose text had to be normalised is one undo step: Ctrl+Z brings back the text
// before the keystroke, a further Ctrl+Z the one before that, and redo the normalised text.
// Each row starts from `start` with the cursor at its end and sends its keys in order.
struct TKeyStroke {
  Qt::Key key;
  const char* text;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

struct TUndoCase {
  // Becomes the last part of the test's name, so it may hold letters and digits only and must
  // differ from row to row.
  const char* what;
  const char* start;
  std::vector<TKeyStroke> keys;
  std::vector<const char*> shown;  // the text after each key
};

// googletest finds this function by the argument's type and uses it to show the parameter. Without
// it the row would be printed as raw bytes.
void PrintTo(const TUndoCase& c, std::ostream* os) {
  *os << c.what;
}

class NormalisingUndoTest : public FormTest, public ::testing::WithParamInterface<TUndoCase> {};

TEST_P(NormalisingUndoTest, UndoReturnsToTheTextBeforeTheKeystroke) {
  const TUndoCase& c = GetParam();
  TForm1& f = MakeForm();
  ASSERT_TRUE(ShowActive(f));
  f.PageControl1->setCurrentWidget(f.TabSheet2);
  QLineEdit* edit = EditNo(f, 1);
  SetFocusTo(edit);
  // Setting the text also empties the undo history, so the undo steps that follow stem from the
  // keys of this row alone.
  edit->setText(QString::fromLatin1(c.start));
  edit->end(false);
  // The loop indexes both lists with k, so they must have the same length.
  ASSERT_EQ(c.keys.size(), c.shown.size());
  for (size_t k = 0; k < c.keys.size(); ++k) {
    const TKeyStroke& stroke = c.keys[k];
    const QString text = QString::fromLatin1(stroke.text);
    QKeyEvent press(QEvent::KeyPress, stroke.key, stroke.modifiers, text);
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, stroke.key, stroke.modifiers, text);
    QApplication::sendEvent(edit, &release);
    EXPECT_EQ(edit->text(), c.shown[k]) << "after key " << k + 1;
  }
}

// The text of the shortcut keys is empty, so an edit that did not treat them as shortcuts would
// not insert a character and the expected text would simply fail to appear.
const TKeyStroke kUndo{Qt::Key_Z, "", Qt::ControlModifier};
const TKeyStroke kRedo{Qt::Key_Z, "", Qt::ControlModifier | Qt::ShiftModifier};
const TKeyStroke kBackspace{Qt::Key_Backspace, ""};
const TKeyStroke kNine{Qt::Key_9, "9"};

// Traced for "99" and a further 9: 999 - 3 * 256 = 231 is shown, undo goes straight back to "99"
// without stopping at "999", and redo gives "231" again. Two normal keys in a row, "19" and "199",
// must also come back one at a time.
INSTANTIATE_TEST_SUITE_P(
    Keys, NormalisingUndoTest,
    ::testing::Values(TUndoCase{"BackspaceOnTheOnlyDigit", "7", {kBackspace, kUndo}, {"0", "7"}},
                      TUndoCase{"ThirdNine", "99", {kNine, kUndo, kRedo}, {"231", "99", "231"}},
                      TUndoCase{"TrailingMinus", "12", {{Qt::Key_Minus, "-"}, kUndo}, {"0", "12"}},
                      TUndoCase{"OneKeystrokeAtATime",
                                "1",
                                {kNine, kNine, kUndo, kUndo},
                                {"19", "199", "19", "1"}},
                      TUndoCase{"EachStepBack",
                                "9",
                                {kNine, kNine, kBackspace, kUndo, kUndo, kUndo},
                                {"99", "231", "23", "231", "99", "9"}}),
    [](const auto& row) { return std::string(row.param.what); });

// ---- Clicks on the command buttons, through a pseudo-terminal ------------------------------

class ConnectedFormTest : public FormTest {
 protected:
  // Brings the form to the connected state by the real button, on a pseudo-terminal in place of
  // the port. An ASSERT that fails in here keeps the test body from running, so the tests may rely
  // on an open port.
  void SetUp() override {
    FormTest::SetUp();
    TForm1& f = MakeForm();
    probe = std::make_unique<TForm1Probe>(f);
    f.show();
    f.btconnect->click();
    ASSERT_TRUE(f.lx->connect());
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "Connected");
    ASSERT_TRUE(Child<QGroupBox>(f, "gb1")->isVisible());
    // The "Connected" box was expected; with it cleared, the tests count their own boxes from
    // zero.
    ClearBoxes();
  }
  std::vector<uint8_t> Sent(size_t count = 1) { return pty.read(count, 3000); }

  TPtyPair pty;
  // Uses the path from pty, so pty has to be declared first: members are built in the order of
  // their declaration. Both exist before SetUp() presses the connect button.
  TComEnv env{1, pty.slavePath()};
  std::unique_ptr<TForm1Probe> probe;
};

using Bytes = std::vector<uint8_t>;

TEST_F(ConnectedFormTest, PushButtonSendsTheLowByteAndShowsTheValue) {
  probe->edbtcommand(7)->setText("300");  // normalised to 44 at once
  MouseClick(probe->btbuttons(7));
  EXPECT_EQ(Sent(), Bytes({0x2C}));
  EXPECT_EQ(form->lbtx->text(), "44");
  EXPECT_EQ(probe->btbuttons(7)->text(), "Button1");  // its caption stays

  probe->edbtcommand(20)->setText("0xFF");
  probe->btbuttons(20)->click();
  probe->edbtcommand(1)->setText("0");
  probe->btbuttons(1)->click();
  // Two clicks read back together show that the order is kept and that a zero byte is sent like
  // the others.
  EXPECT_EQ(Sent(2), Bytes({0xFF, 0x00}));
  EXPECT_EQ(form->lbtx->text(), "0");
  EXPECT_TRUE(ErrorBoxes().empty());
}

// Follows one button down and up again. The state changes first: a click that presses the button
// shows the down caption and sends the up command, the next one shows the up caption and sends the
// down command. The command sent thus belongs to the caption that was visible before the click.
TEST_F(ConnectedFormTest, ToggleButtonAlternatesCaptionAndCommand) {
  QToolButton* b = probe->sbbuttons(1);
  MouseClick(b);
  EXPECT_TRUE(b->isChecked());
  EXPECT_EQ(b->text(), "DownCaption");
  EXPECT_EQ(Sent(), Bytes({1}));
  EXPECT_EQ(form->lbtx->text(), "1");
  MouseClick(b);
  EXPECT_FALSE(b->isChecked());
  EXPECT_EQ(b->text(), "UpCaption");
  EXPECT_EQ(Sent(), Bytes({1}));
  // No other toggle button moves.
  for (int j = 2; j <= kToggleButtonCount; ++j)
    EXPECT_FALSE(probe->sbbuttons(j)->isChecked()) << j;
}

TEST_F(ConnectedFormTest, ToggleButtonSendsUnnormalisedCommandsByTheirLowByte) {
  QToolButton* b = probe->sbbuttons(2);
  // Neither command edit of toggle button 2 normalises, so 300 and -1 reach the click as typed.
  // The byte sent is cut down to 44 and 255, while the label shows the full number.
  probe->edupcommand(2)->setText("300");
  probe->eddowncommand(2)->setText("-1");
  probe->eddowncaption(2)->setText("D2");
  b->click();
  EXPECT_EQ(Sent(), Bytes({44}));
  EXPECT_EQ(form->lbtx->text(), "300");
  EXPECT_EQ(b->text(), "D2");
  b->click();
  EXPECT_EQ(Sent(), Bytes({255}));
  EXPECT_EQ(form->lbtx->text(), "-1");
  EXPECT_EQ(b->text(), "UpCaption");
}

TEST_F(ConnectedFormTest, ToggleCommandThatFailsConversionShowsTheErrorAndSendsNothing) {
  QToolButton* b = probe->sbbuttons(2);
  probe->edupcommand(2)->setText("abc");
  probe->eddowncommand(2)->setText("9");
  // A marker that no command could produce, to tell an untouched label from one written again.
  form->lbtx->setText("before");
  MouseClick(b);
  // State and caption have already moved on when the conversion fails. What comes after it, the
  // sending and the label, does not happen, and the next click carries on with the down command.
  EXPECT_TRUE(b->isChecked());
  EXPECT_EQ(b->text(), "DownCaption");
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].text, "'abc' is not a valid integer value.");
  EXPECT_EQ(ErrorBoxes()[0].caption, "Kelmora");
  EXPECT_TRUE(pty.drain(200).empty());
  EXPECT_EQ(form->lbtx->text(), "before");

  MouseClick(b);
  EXPECT_FALSE(b->isChecked());
  EXPECT_EQ(b->text(), "UpCaption");
  EXPECT_EQ(Sent(), Bytes({9}));
  EXPECT_EQ(form->lbtx->text(), "9");
  EXPECT_EQ(ErrorBoxes().size(), 1u);
}

TEST_F(ConnectedFormTest, EditedCommandTakesEffectAtTheNextClick) {
  probe->edupcommand(15)->setText("$7F");
  probe->sbbuttons(15)->click();
  EXPECT_EQ(Sent(), Bytes({0x7F}));
  // The label shows the converted number in decimal, not the text of the edit: "$7F" appears as
  // 127 and "  -2" without its spaces.
  EXPECT_EQ(form->lbtx->text(), "127");
  probe->eddowncommand(15)->setText("  -2");
  probe->sbbuttons(15)->click();
  EXPECT_EQ(Sent(), Bytes({0xFE}));
  EXPECT_EQ(form->lbtx->text(), "-2");
}

TEST_F(ConnectedFormTest, ClosingWhileConnectedDisconnectsBeforeWriting) {
  // Starts as true so that the check below can pass only if the box really came up and found no
  // file.
  bool fileExistedAtBox = true;
  // The hook runs at the moment the box would appear, which is the one point where the order of
  // disconnecting and writing can be observed. It has to record the box itself, as it takes the
  // place of the fixture's hook.
  auto previous = TApplication::SetMessageBoxHook([&](const QString& text, const QString&) {
    MessageBoxes().push_back({text, QString()});
    fileExistedAtBox = QFile::exists(ConfigFile());
  });
  const bool closed = form->close();
  // The hook refers to local variables of this test, so the earlier one must be back before they
  // go out of scope.
  TApplication::SetMessageBoxHook(previous);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(form->lx->connect());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "DisConnected");
  EXPECT_FALSE(fileExistedAtBox);
  EXPECT_EQ(FileBytes(ConfigFile()), DefaultFile());
}

// The desktop session ends: config.txt is written as at a close, without a box, and the
// window and the port stay as they are, since the session may still be cancelled.
TEST_F(ConnectedFormTest, SessionEndSavesAndKeepsThePortOpen) {
  TSessionEnd sessionEnd(form.get(), -1);
  probe->edbtcaption(1)->setText("Kept");
  sessionEnd.CommitData();
  EXPECT_TRUE(form->lx->connect());
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_TRUE(ErrorBoxes().empty());
  EXPECT_FALSE(TApplication::Unattended()) << "boxes are shown again afterwards";
  // The caption was changed in the edit alone, without "Update", and is saved nevertheless. After
  // it follow the command of push button 1 and the caption of push button 2, both still the
  // defaults.
  EXPECT_TRUE(FileBytes(ConfigFile()).startsWith("Kept\r\n1\r\nButton1\r\n"));
  EXPECT_EQ(sessionEnd.Status(), -1) << "no signal came";
}

// A value that another program changed after the session end's save is that program's at the
// close: the window still shows the value it loaded, which the user did not change.
TEST_F(ConnectedFormTest, AfterTheSessionEndsSaveTheCloseKeepsAnotherProgramsLaterValues) {
  TSessionEnd sessionEnd(form.get(), -1);
  probe->edbtcaption(1)->setText("Kept");
  // Before the session end's save, another program changes push button 2's caption.
  QByteArray other = DefaultFile();
  other.replace("Button1\r\n1\r\nButton1\r\n", "Button1\r\n1\r\nTheirs\r\n");
  PutFile(ConfigFile(), other);
  sessionEnd.CommitData();
  ASSERT_TRUE(FileBytes(ConfigFile()).startsWith("Kept\r\n1\r\nTheirs\r\n1\r\n"));
  // ... and once more afterwards.
  QByteArray later = FileBytes(ConfigFile());
  later.replace("Theirs\r\n", "Theirs later\r\n");
  PutFile(ConfigFile(), later);
  form->close();
  ClearBoxes();
  EXPECT_TRUE(FileBytes(ConfigFile()).startsWith("Kept\r\n1\r\nTheirs later\r\n1\r\n"));
  EXPECT_EQ(probe->edbtcaption(2)->text(), "Button1") << "the window shows what it loaded";
}

// ---- Update buttons and page-leave refreshes ----------------------------------------------

TEST_F(FormTest, EditingACaptionAloneChangesNoButton) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  probe.edbtcaption(5)->setText("P5");
  probe.edupcaption(15)->setText("U15");
  EXPECT_EQ(probe.btbuttons(5)->text(), "Button1");
  EXPECT_EQ(probe.sbbuttons(15)->text(), "UpCaption");
}

TEST_F(FormTest, PushButtonUpdateRefreshesThePushButtonsOnly) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  probe.edbtcaption(1)->setText("P1");
  probe.edbtcaption(20)->setText(QStringLiteral("开始"));
  probe.edupcaption(1)->setText("U1");
  Child<QPushButton>(f, "btupdatebutton")->click();
  EXPECT_EQ(probe.btbuttons(1)->text(), "P1");
  EXPECT_EQ(probe.btbuttons(20)->text(), QStringLiteral("开始"));
  EXPECT_EQ(probe.btbuttons(2)->text(), "Button1");
  EXPECT_EQ(probe.sbbuttons(1)->text(), "UpCaption");
}

TEST_F(FormTest, EachToggleUpdateRefreshesAllToggleButtonsByTheirState) {
  for (const char* update : {"btupdatespeedbutton", "Button21", "Button22"}) {
    SCOPED_TRACE(update);
    TForm1& f = MakeForm();
    const TForm1Probe probe(f);
    // setChecked() changes the state without the click that would swap the caption. The update
    // then has to choose the caption by the state itself: D4 for the pressed button 4, U15 for
    // button 15.
    probe.sbbuttons(4)->setChecked(true);  // down without a click
    probe.edupcaption(15)->setText("U15");
    probe.edupcaption(4)->setText("U4");
    probe.eddowncaption(4)->setText("D4");
    probe.eddowncaption(30)->setText("D30");
    probe.edbtcaption(1)->setText("P1");
    Child<QPushButton>(f, update)->click();
    EXPECT_EQ(probe.sbbuttons(15)->text(), "U15");
    EXPECT_EQ(probe.sbbuttons(4)->text(), "D4");
    // Button 30 is up, so its new down caption must not show yet.
    EXPECT_EQ(probe.sbbuttons(30)->text(), "UpCaption");
    EXPECT_TRUE(probe.sbbuttons(4)->isChecked());
    EXPECT_FALSE(probe.sbbuttons(15)->isChecked());
    EXPECT_EQ(probe.btbuttons(1)->text(), "Button1");
  }
}

TEST_F(FormTest, LeavingSettings1RefreshesThePushButtons) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  ASSERT_TRUE(ShowActive(f));
  f.PageControl1->setCurrentWidget(f.TabSheet2);
  SetFocusTo(probe.edbtcaption(1));
  probe.edbtcaption(1)->setText("P1");
  probe.edupcaption(1)->setText("U1");
  // Moving between two edits of the same page is no leaving, so the caption has to wait.
  SetFocusTo(probe.edbtcommand(1));  // still on the page
  EXPECT_EQ(probe.btbuttons(1)->text(), "Button1");
  // Switching the page hides the edit that has the focus, which takes the focus off the page and
  // sets the refresh off.
  f.PageControl1->setCurrentWidget(f.ts1);
  QApplication::processEvents();
  EXPECT_EQ(probe.btbuttons(1)->text(), "P1");
  EXPECT_EQ(probe.sbbuttons(1)->text(), "UpCaption");

  // Leaving towards a control outside the page control counts as well.
  f.PageControl1->setCurrentWidget(f.TabSheet2);
  SetFocusTo(probe.edbtcaption(2));
  probe.edbtcaption(2)->setText("P2");
  SetFocusTo(f.btsetup);
  EXPECT_EQ(probe.btbuttons(2)->text(), "P2");
}

TEST_F(FormTest, LeavingSettings2RefreshesTheToggleButtons) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  ASSERT_TRUE(ShowActive(f));
  f.PageControl1->setCurrentWidget(f.TabSheet1);
  SetFocusTo(probe.edupcaption(3));
  probe.edupcaption(3)->setText("U3");
  // Changed along with the toggle caption to show that leaving this page leaves the push buttons
  // alone.
  probe.edbtcaption(3)->setText("P3");
  f.PageControl1->setCurrentWidget(f.TabSheet3);
  QApplication::processEvents();
  EXPECT_EQ(probe.sbbuttons(3)->text(), "U3");
  EXPECT_EQ(probe.btbuttons(3)->text(), "Button1");
}

TEST_F(FormTest, PagesLeftWithoutTheFocusOrWithoutARefreshChangeNothing) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  ASSERT_TRUE(ShowActive(f));
  // Keeps the focus outside the pages from the start, so that the page changes below move no focus
  // out of them.
  SetFocusTo(f.btconnect);
  // "设置1" and "设置2" only shown through their tabs: the focus never enters them.
  f.PageControl1->setCurrentWidget(f.TabSheet2);
  probe.edbtcaption(1)->setText("P1");
  f.PageControl1->setCurrentWidget(f.TabSheet1);
  probe.edupcaption(1)->setText("U1");
  f.PageControl1->setCurrentWidget(f.ts1);
  SetFocusTo(f.btsetup);
  QApplication::processEvents();
  EXPECT_EQ(probe.btbuttons(1)->text(), "Button1");
  EXPECT_EQ(probe.sbbuttons(1)->text(), "UpCaption");

  // "设置3" has no leave refresh: the change waits for its "Update" button.
  f.PageControl1->setCurrentWidget(f.TabSheet3);
  SetFocusTo(probe.edupcaption(15));
  probe.edupcaption(15)->setText("U15");
  f.PageControl1->setCurrentWidget(f.ts1);
  SetFocusTo(f.btsetup);
  EXPECT_EQ(probe.sbbuttons(15)->text(), "UpCaption");
  f.Button21->click();
  EXPECT_EQ(probe.sbbuttons(15)->text(), "U15");
  // Button21 sits on "设置3" but refreshes the toggle buttons of the other pages too, so the caption
  // typed on "设置2" earlier appears now as well.
  EXPECT_EQ(probe.sbbuttons(1)->text(), "U1");
}

// ---- Toggle buttons and captions -----------------------------------------------------------

TEST_F(FormTest, ToggleButtonsTakeNoKeyboardFocus) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  ASSERT_TRUE(ShowActive(f));
  // The box is hidden while the port is closed. Hidden buttons could not take the focus anyway, so
  // the test needs it shown to prove something.
  f.gb2->show();
  for (int j = 1; j <= kToggleButtonCount; ++j)
    EXPECT_EQ(probe.sbbuttons(j)->focusPolicy(), Qt::NoFocus) << j;
  // Tab runs through every control that takes the focus and never stops on a toggle button.
  SetFocusTo(f.btconnect);
  for (int step = 0; step < 80; ++step) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &tab);
    const QWidget* focus = QApplication::focusWidget();
    // The next step sends its key to this widget, so a lost focus has to end the test here.
    ASSERT_NE(focus, nullptr);
    ASSERT_NE(focus->parentWidget(), f.gb2)  // the toggle buttons' box
        << focus->objectName().toStdString() << " took the focus";
  }
  MouseClick(probe.sbbuttons(5));
  EXPECT_TRUE(probe.sbbuttons(5)->isChecked()) << "a mouse click still toggles it";
  EXPECT_NE(QApplication::focusWidget(), probe.sbbuttons(5));
}

// Captions of any length keep the buttons at their sizes, so the window never grows: a
// caption that does not fit is shortened with an ellipsis and shown whole in the tooltip.
TEST_F(FormTest, LongAndCjkCaptionsKeepTheButtonsAndTheWindowAtTheirSizes) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  f.gb1->show();
  f.gb2->show();
  ASSERT_TRUE(ShowActive(f));
  const QSize minimum = f.minimumSizeHint();
  const QSize hint = f.sizeHint();
  EXPECT_LE(minimum.width(), 638) << "the open port's page widens the window";
  const struct {
    const char* name;
    QString caption;
    bool fits;
  } cases[] = {
      {"short", QStringLiteral("Go"), true},
      {"40 characters", QString(40, u'W'), false},
      {"120 characters", QStringLiteral("A long caption ").repeated(8), false},
      {"CJK", QStringLiteral("设置串口打开关闭串口设置"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 1; i <= kPushButtonCount; ++i)
      probe.edbtcaption(i)->setText(c.caption);
    for (int j = 1; j <= kToggleButtonCount; ++j)
      probe.edupcaption(j)->setText(c.caption);
    f.btupdatebutton->click();
    f.btupdatespeedbutton->click();
    QApplication::processEvents();
    EXPECT_EQ(f.minimumSizeHint(), minimum);
    EXPECT_EQ(f.sizeHint(), hint);
    // The tooltip shows the whole caption and the button's key, whether the caption fits.
    for (auto [i, key] : {std::pair{1, "F1"}, std::pair{kPushButtonCount, "Shift+F8"}}) {
      QPushButton* b = probe.btbuttons(i);
      EXPECT_EQ(b->size(), QSize(75, 25));
      EXPECT_EQ(b->text(), c.caption);
      EXPECT_EQ(b->toolTip(), QStringLiteral("%1 (%2)").arg(c.caption, key));
      EXPECT_EQ(ShownCaption(*b) == c.caption, c.fits);
    }
    for (auto [j, key] : {std::pair{1, "Ctrl+1"}, std::pair{kToggleButtonCount, "Ctrl+Alt+0"}}) {
      QToolButton* b = probe.sbbuttons(j);
      EXPECT_EQ(b->size(), QSize(89, 22));
      EXPECT_EQ(b->toolTip(), QStringLiteral("%1 (%2)").arg(c.caption, key));
      const QString shown = ShownCaption(*b);
      EXPECT_EQ(shown == c.caption, c.fits);
      if (!c.fits) {
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(c.caption.startsWith(shown.chopped(1)));
      }
    }
  }
  // A toggle click shows the caption of the new state the same way.
  probe.eddowncaption(3)->setText(QString(50, u'D'));
  MouseClick(probe.sbbuttons(3));
  EXPECT_EQ(probe.sbbuttons(3)->toolTip(), QString(50, u'D') + QStringLiteral(" (Ctrl+3)"));
  EXPECT_EQ(f.minimumSizeHint(), minimum);
}

}  // namespace
