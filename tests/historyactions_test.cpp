// The history window's actions, headless, with the file question answered through its seam:
// the log switch (asking for a file, refused, turned off), save as (also where it cannot
// write), find and copy of selected rows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include "historymodel.h"
#include "historywindow.h"
#include "qtmain.h"
#include "trafficlog.h"

namespace {

// A file that cannot be opened reads as empty, so a comparison with expected log lines fails
// instead of stopping the run.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// AskPath is static and so shared by every history window. The replacement captures this fixture,
// so TearDown has to put the saved function back before the fixture is destroyed.
class HistoryActions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = THistoryWindow::AskPath;
    THistoryWindow::AskPath = [this](QWidget*, const QString& caption) {
      asked_.push_back(caption);
      return answer_;
    };
    // These become rows 0, 1 and 2 once Flush has moved the waiting records into the table; the
    // tests refer to them by those numbers.
    model_.Append({TLintrex::TrafficConnected, 1, {}, 0});
    model_.Append({TLintrex::TrafficReceived, 2, QByteArray("OK\r\n"), 0});
    model_.Append({TLintrex::TrafficSent, 3, QByteArray("\x05", 1), 0});
    model_.Flush();
  }
  void TearDown() override { THistoryWindow::AskPath = saved_; }

  QTemporaryDir dir_;
  THistoryModel model_;
  TTrafficLog log_;
  THistoryWindow::TAskPath saved_;
  // What the replaced question returns; an empty string stands for the user refusing.
  QString answer_;
  QStringList asked_;
};

TEST_F(HistoryActions, TheLogSwitchAsksForAFileOnceAndTurnsOff) {
  THistoryWindow window(&model_, &log_, nullptr);
  answer_.clear();
  window.SwitchLog(true);  // the question refused
  EXPECT_FALSE(log_.IsOpen());
  EXPECT_FALSE(window.cblog->isChecked());
  answer_ = dir_.filePath(QStringLiteral("switch.log"));
  window.SwitchLog(true);
  EXPECT_TRUE(log_.IsOpen());
  EXPECT_TRUE(window.cblog->isChecked());
  log_.Append(model_.Record(1));
  window.SwitchLog(false);
  EXPECT_FALSE(log_.IsOpen());
  EXPECT_EQ(ReadAll(answer_), TrafficLine(model_.Record(1)));
  // On again: the same file, without asking, appended to.
  window.SwitchLog(true);
  // The two questions are the refused one and the one answered with switch.log; switching on again
  // added none.
  EXPECT_EQ(asked_.size(), 2);
  log_.Append(model_.Record(2));
  log_.Close();
  EXPECT_EQ(ReadAll(answer_), TrafficLine(model_.Record(1)) + TrafficLine(model_.Record(2)));
  // A file that cannot be opened: off, and the status line says why.
  TTrafficLog other;
  THistoryWindow second(&model_, &other, nullptr);
  answer_ = dir_.filePath(QStringLiteral("no/such/folder.log"));
  second.SwitchLog(true);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_TRUE(second.lbstatus->text().contains(QStringLiteral("无法打开")))
      << second.lbstatus->text().toStdString();
}

TEST_F(HistoryActions, SaveFindAndCopy) {
  THistoryWindow window(&model_, &log_, nullptr);
  const QString path = dir_.filePath(QStringLiteral("saved.txt"));
  ASSERT_TRUE(window.SaveTo(path));
  EXPECT_EQ(ReadAll(path), model_.AllLines());
  EXPECT_FALSE(window.SaveTo(dir_.filePath(QStringLiteral("no/such/saved.txt"))));
  EXPECT_TRUE(window.lbstatus->text().contains(QStringLiteral("无法保存")));

  // Matches the hex of row 1, 4F 4B 0D 0A, although it is typed in lower case.
  window.edfind->setText(QStringLiteral("0d 0a"));
  ASSERT_TRUE(window.FindNext());
  EXPECT_EQ(window.table->currentIndex().row(), 1);
  window.edfind->setText(QStringLiteral("nothing like it"));
  EXPECT_FALSE(window.FindNext());
  // A search without a match leaves the current row where the last match put it.
  EXPECT_EQ(window.table->currentIndex().row(), 1);

  // Starts from an empty selection, so that a row selected by the search cannot get into the copy.
  window.table->selectionModel()->clearSelection();
  // Selected bottom row first, while the copy is expected in table order: row 0, then row 2.
  for (const int row : {2, 0})
    window.table->selectionModel()->select(model_.index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(window.CopySelection(), TrafficLine(model_.Record(0)) + TrafficLine(model_.Record(2)));
}

}  // namespace
