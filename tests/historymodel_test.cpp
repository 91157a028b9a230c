// The history's model without a window: the bound and where the history starts, pause, clear,
// find, and the lines that copy and save write.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "historymodel.h"
#include "qtmain.h"
#include "seed.h"

namespace {

TTrafficRecord Block(TLintrex::TrafficKind kind, qint64 usecs, const QByteArray& bytes) {
  return {kind, usecs, bytes, 0};
}

// Random records in random batches under a random bound, paused at random: the table always
// holds the newest records that fit, in order, and says how many came before them; paused, it
// does not change, and resumed, it takes what waited.
TEST(HistoryModel, KeepsTheNewestThatFitAndCountsTheRest) {
  std::mt19937 random(static_cast<unsigned>(Seed("random records under a bound")));
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const qint64 limit = THistoryModel::kRecordCost * 4 + random() % 20000;
    THistoryModel model(nullptr, limit);
    std::vector<TTrafficRecord> all;
    bool pausedSinceClear = false;
    for (int batch = 0; batch < 30; ++batch) {
      const bool pause = random() % 4 == 0;
      pausedSinceClear = pausedSinceClear || pause;
      model.SetPaused(pause);
      const int rowsBefore = model.rowCount();
      const int n = static_cast<int>(random() % 50);
      for (int i = 0; i < n; ++i) {
        const auto kind = static_cast<TLintrex::TrafficKind>(random() % 3);
        QByteArray bytes;
        if (kind != TLintrex::TrafficConnected)
          bytes = QByteArray(1 + static_cast<int>(random() % 600), static_cast<char>(i));
        all.push_back(Block(kind, static_cast<qint64>(all.size()), bytes));
        model.Append(all.back());
      }
      // The event loop flushes: once, whatever the batch's size.
      int inserted = 0;
      const auto counting =
          QObject::connect(&model, &THistoryModel::rowsInserted, [&inserted] { ++inserted; });
      ProcessEventsUntil([] { return false; }, 1);
      model.Flush();
      QObject::disconnect(counting);
      if (pause) {
        EXPECT_EQ(model.rowCount(), rowsBefore);
        EXPECT_EQ(inserted, 0);
        model.SetPaused(false);
      } else {
        EXPECT_LE(inserted, 1);
      }
      // Rows are the newest records, in order, and they fit.
      const qint64 dropped = model.DroppedRecords();
      ASSERT_EQ(dropped + model.rowCount(), static_cast<qint64>(all.size()));
      qint64 cost = 0;
      qint64 droppedBytes = 0;
      for (qint64 i = 0; i < dropped; ++i)
        droppedBytes += all[static_cast<size_t>(i)].bytes.size();
      for (int row = 0; row < model.rowCount(); ++row) {
        const TTrafficRecord& r = model.Record(row);
        ASSERT_EQ(r.usecs, dropped + row);
        ASSERT_EQ(r.bytes, all[static_cast<size_t>(dropped + row)].bytes);
        cost += r.bytes.size() + THistoryModel::kRecordCost;
      }
      EXPECT_LE(cost, limit);
      EXPECT_EQ(model.DroppedBytes(), droppedBytes);
      // Unless records waited past the bound, the newest dropped one would not have fitted
      // in what the table keeps once it drops: the bound less one slice of it.
      if (dropped > 0 && !pausedSinceClear) {
        EXPECT_GT(
            cost + all[static_cast<size_t>(dropped - 1)].bytes.size() + THistoryModel::kRecordCost,
            limit - limit / THistoryModel::kDropSlices);
      }
    }
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.DroppedRecords(), 0);
  }
}

// A stream that keeps the table at its bound: rows leave the front in slices of the bound, so
// the view is drawn whole only at a slice's drop, not at every batch (each removal at the front
// changes every visible row). Random block sizes, a batch at a time; the rows stay the newest.
TEST(HistoryModel, AtItsBoundDropsRowsInSlices) {
  std::mt19937 random(static_cast<unsigned>(Seed("a stream at the bound")));
  const qint64 limit = 200000;
  THistoryModel model(nullptr, limit);
  int removals = 0;
  QObject::connect(&model, &THistoryModel::rowsRemoved, [&removals] { ++removals; });
  qint64 appended = 0;
  qint64 cost = 0;
  const int batches = 3000;
  for (int batch = 0; batch < batches; ++batch) {
    const int n = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < n; ++i) {
      const QByteArray bytes(1 + static_cast<int>(random() % 256), 'x');
      cost += bytes.size() + THistoryModel::kRecordCost;
      model.Append(Block(TLintrex::TrafficReceived, appended++, bytes));
    }
    model.Flush();
    ASSERT_EQ(model.Record(model.rowCount() - 1).usecs, appended - 1);
    ASSERT_EQ(model.DroppedRecords() + model.rowCount(), appended);
  }
  // Each drop frees at least a slice; far fewer drops than batches.
  const qint64 slice = limit / THistoryModel::kDropSlices;
  EXPECT_LE(removals, (cost - limit) / slice + 1) << removals << " drops in " << batches;
  EXPECT_GT(removals, 0);
}

TEST(HistoryModel, ColumnsFindAndLines) {
  THistoryModel model;
  model.Append(Block(TLintrex::TrafficConnected, 0, {}));
  model.Append(Block(TLintrex::TrafficReceived, 1, QByteArray("hello\r\n")));
  model.Append(Block(TLintrex::TrafficSent, 2, QByteArray("\x01\xAB", 2)));
  model.Append({TLintrex::TrafficLineError, 3, {}, 0x8});
  model.Flush();
  ASSERT_EQ(model.rowCount(), 4);
  const auto cell = [&](int row, int column) {
    return model.data(model.index(row, column)).toString().toStdString();
  };
  EXPECT_EQ(cell(1, THistoryModel::kTime), "1970-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(cell(1, THistoryModel::kDirection), "rx");
  EXPECT_EQ(cell(1, THistoryModel::kHex), "68 65 6C 6C 6F 0D 0A");
  EXPECT_EQ(cell(1, THistoryModel::kText), "hello..");
  EXPECT_EQ(cell(0, THistoryModel::kHex), "connected");
  EXPECT_EQ(cell(3, THistoryModel::kHex), "line-error 0x0008");
  EXPECT_EQ(model.data(model.index(1, THistoryModel::kHex), Qt::ToolTipRole).toString(),
            QStringLiteral("68 65 6C 6C 6F 0D 0A"));

  struct Case {
    const char* text;
    int from;
    bool forward;
    int row;
  };
  const Case cases[] = {
      {"HELLO", 0, true, 1},   // text, without regard to case
      {"01 ab", 0, true, 2},   // hex as typed
      {"tx", 3, true, 2},      // direction, wrapping around
      {"error", 0, false, 3},  // backwards from the first row wraps to the last
      {"connected", 1, true, 0}, {"zzz", 0, true, -1}, {"", 0, true, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(model.Find(QString::fromLatin1(c.text), c.from, c.forward), c.row) << c.text;

  EXPECT_EQ(model.Lines({2, 1, 2, 99}).toStdString(),
            "1970-01-01T00:00:00.000001+00:00 rx 68 65 6C 6C 6F 0D 0A\n"
            "1970-01-01T00:00:00.000002+00:00 tx 01 AB\n");
  THistoryModel small(nullptr, THistoryModel::kRecordCost + 10);
  small.Append(Block(TLintrex::TrafficReceived, 5, QByteArray("abc")));
  small.Append(Block(TLintrex::TrafficReceived, 6, QByteArray("de")));
  small.Flush();
  EXPECT_EQ(small.AllLines().toStdString(),
            "# the history starts after 1 records (3 bytes) it dropped\n"
            "1970-01-01T00:00:00.000006+00:00 rx 64 65\n");
}

}  // namespace
