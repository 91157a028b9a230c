// The program shows its first frame before it builds the settings pages' controls. Built then,
// or sooner by a handler that needs them, the window ends as the window built whole: the same
// controls under the same names in the same focus order, the same configuration loaded, the
// same captions and the same size, and a close saves the same file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>
#include <random>

#include "formprobe.h"
#include "ptypair.h"

namespace {

// 160 values, some missing at the end: captions in Latin and CJK letters, commands as the user
// might write them, in decimal, hex, out of range, negative or not numbers at all.
QByteArray RandomConfig(std::mt19937& random) {
  const QStringList captions = {"Go", "停止", "Start 1", "", "设置", "A&B", "x"};
  const QStringList commands = {"1", "$41", "0x7F", "-1", "300", "255", "abc", "", "  12"};
  QByteArray text;
  const int lines = 100 + static_cast<int>(random() % 61);
  for (int k = 0; k < lines; ++k) {
    const QStringList& pool = k % 2 == 0 ? captions : commands;
    text += pool[static_cast<qsizetype>(random() % pool.size())].toUtf8() + "\r\n";
  }
  return text;
}

// Every control by class and name, in the window's focus order.
QStringList FocusOrder(QWidget& window) {
  QStringList names;
  QWidget* w = &window;
  do {
    names << QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
    w = w->nextInFocusChain();
  } while (w != &window && names.size() < 2000);
  return names;
}

// What the user can see of the configuration: every edit's text and every command button's
// caption.
QStringList Shown(TForm1& form) {
  QStringList shown;
  for (int n = 1; n <= kConfigValueCount; ++n)
    shown << EditNo(form, n)->text();
  TForm1Probe probe(form);
  for (int i = 1; i <= kPushButtonCount; ++i)
    shown << probe.btbuttons(i)->text();
  for (int j = 1; j <= kToggleButtonCount; ++j)
    shown << probe.sbbuttons(j)->text();
  return shown;
}

struct TPair {
  QTemporaryDir wholeDir;
  QTemporaryDir laterDir;
  std::unique_ptr<TForm1> whole;
  std::unique_ptr<TForm1> later;

  explicit TPair(const QByteArray& config) {
    PutFile(wholeDir.filePath(QStringLiteral("config.txt")), config);
    PutFile(laterDir.filePath(QStringLiteral("config.txt")), config);
    whole = std::make_unique<TForm1>(nullptr, wholeDir.path());
    later = std::make_unique<TForm1>(nullptr, laterDir.path(), TSettingsPages::AfterTheFirstFrame);
  }
};

class SettingsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearBoxes(); }
};

TEST_F(SettingsPagesTest, AfterTheFirstFrameTheWindowIsTheOneBuiltWhole) {
  std::mt19937 random(TestSeed());
  for (int trial = 0; trial < 12; ++trial) {
    TPair pair(RandomConfig(random));
    TForm1& later = *pair.later;
    ASSERT_EQ(EditNo(later, 1), nullptr) << "the settings pages were built with the window";
    later.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return EditNo(later, 1) != nullptr; }, 2000));
    // The pages are built in the pass after the first paint, and their size counts from then.
    ProcessEventsUntil([] { return false; }, 20);
    TForm1& whole = *pair.whole;
    whole.show();
    ProcessEventsUntil([] { return false; }, 20);
    EXPECT_EQ(FocusOrder(later), FocusOrder(whole)) << "trial " << trial;
    EXPECT_EQ(Shown(later), Shown(whole)) << "trial " << trial;
    EXPECT_EQ(later.minimumSizeHint(), whole.minimumSizeHint()) << "trial " << trial;
    EXPECT_EQ(later.size(), whole.size()) << "trial " << trial;
    later.close();
    whole.close();
    EXPECT_EQ(FileBytes(later.ConfigPath()), FileBytes(whole.ConfigPath())) << "trial " << trial;
  }
}

// A handler that comes before the first frame builds the pages first: a click on the connect
// button shows the command buttons with their configured captions, a close saves what the
// window built whole saves.
TEST_F(SettingsPagesTest, AHandlerBeforeTheFirstFrameBuildsThemFirst) {
  std::mt19937 random(TestSeed());
  const QByteArray config = RandomConfig(random);
  {
    TPtyPair pty;
    TComEnv com(1, pty.slavePath());
    TPair pair(config);
    pair.later->btconnect->click();
    ASSERT_NE(EditNo(*pair.later, 1), nullptr);
    EXPECT_TRUE(pair.later->gb1->isVisibleTo(pair.later.get()));
    EXPECT_EQ(Shown(*pair.later), Shown(*pair.whole));
    pair.later->btconnect->click();  // closed again, before the window goes
  }
  {
    TPair pair(config);
    pair.later->close();
    pair.whole->close();
    EXPECT_EQ(FileBytes(pair.later->ConfigPath()), FileBytes(pair.whole->ConfigPath()));
  }
}

// A window that is never painted (hidden, or never exposed) gets its pages all the same.
TEST_F(SettingsPagesTest, AWindowNeverPaintedGetsThemSoon) {
  QTemporaryDir dir;
  TForm1 later(nullptr, dir.path(), TSettingsPages::AfterTheFirstFrame);
  EXPECT_EQ(EditNo(later, 1), nullptr);
  EXPECT_TRUE(ProcessEventsUntil([&] { return EditNo(later, 1) != nullptr; }, 2000));
  EXPECT_EQ(Child<QPushButton>(later, QStringLiteral("Button21"))->text(),
            QStringLiteral("Update"));
}

}  // namespace
