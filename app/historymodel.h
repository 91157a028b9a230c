// The history of the traffic, without controls: the most recent records (blocks and events)
// up to a bound on the bytes they hold, with how many were dropped before the first one kept.
// A table model, so a view asks only for the rows it shows. Records come in through Append;
// they reach the table in batches (Flush, run by a single-shot timer kBatchMs after the first of
// a batch), so a flood costs one insertion a frame, and no timer runs while nothing comes.
// Paused, records wait (within the same bound) and join the table at Resume.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>
#include <deque>
#include <vector>

#include "trafficrecord.h"

class THistoryModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTime, kDirection, kHex, kText, kColumnCount };
  // The bytes the table holds at most (blocks' bytes plus kRecordCost a record).
  static constexpr qint64 kDefaultLimit = qint64{16} << 20;
  // How long a record waits at most before it joins the table: about one frame.
  static constexpr int kBatchMs = 16;
  // A record's own memory beside its bytes: its fields in the table, its block's header and
  // the allocator's, so that the bound is what the history takes.
  static constexpr qint64 kRecordCost = 96;
  // Past the bound, the oldest rows leave until the table holds at most (kDropSlices - 1)
  // slices of it: rarely, and many at once.
  static constexpr qint64 kDropSlices = 16;

  explicit THistoryModel(QObject* parent = nullptr, qint64 limit = kDefaultLimit);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Takes one record; it joins the table at the next Flush.
  void Append(TTrafficRecord record);
  // Moves the waiting records into the table (unless paused), dropping the oldest rows when it
  // would hold more than the bound.
  void Flush();
  void SetPaused(bool paused);
  bool Paused() const { return paused; }
  // Empties the table and what waits; the dropped count starts again.
  void Clear();

  const TTrafficRecord& Record(int row) const { return rows[static_cast<size_t>(row)]; }
  // Records dropped from the front since the last Clear: the table starts after them.
  qint64 DroppedRecords() const { return droppedRecords; }
  qint64 DroppedBytes() const { return droppedBytes; }
  // Records waiting for the next Flush or Resume.
  qsizetype Waiting() const { return static_cast<qsizetype>(waiting.size()); }

  // The first row from `from` on (backwards with `forward` false, wrapping around) whose time,
  // direction, hex or text holds `text`, without regard to case; -1 if none.
  int Find(const QString& text, int from, bool forward = true) const;
  // The rows' lines in the log's format, in row order.
  QByteArray Lines(const std::vector<int>& rowList) const;
  // Every row's line, after a first line saying how many were dropped before them (if any).
  QByteArray AllLines() const;

 signals:
  // The dropped counts changed (rows were dropped or the table cleared).
  void droppedChanged();

 private:
  void Arm();
  void DropOldest(std::deque<TTrafficRecord>& list, qint64& cost, bool counted);
  bool Matches(const TTrafficRecord& record, const QString& text) const;

  qint64 limit;
  std::deque<TTrafficRecord> rows;
  qint64 rowsCost = 0;
  std::deque<TTrafficRecord> waiting;
  qint64 waitingCost = 0;
  qint64 droppedRecords = 0;
  qint64 droppedBytes = 0;
  bool paused = false;
  QTimer batch;
  bool waitingLost = false;  // waiting records were dropped since the last Flush
};
