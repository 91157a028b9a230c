#include "historymodel.h"

#include <algorithm>
#include <utility>

namespace {
qint64 CostOf(const TTrafficRecord& record) {
  return record.bytes.size() + THistoryModel::kRecordCost;
}
}  // namespace

THistoryModel::THistoryModel(QObject* parent, qint64 limit_)
    : QAbstractTableModel(parent), limit(limit_) {
  batch.setSingleShot(true);
  batch.setInterval(kBatchMs);
  QObject::connect(&batch, &QTimer::timeout, this, &THistoryModel::Flush);
}

int THistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const {
  // A long block's hex and text end in "..." in their columns: the tooltip shows them whole.
  const bool tip = role == Qt::ToolTipRole && (index.column() == kHex || index.column() == kText);
  if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && !tip))
    return {};
  const TTrafficRecord& record = Record(index.row());
  switch (index.column()) {
    case kTime:
      return QString::fromLatin1(TrafficTimeText(record.usecs));
    case kDirection:
      return QString::fromLatin1(TrafficDirection(record.kind));
    case kHex:
      return QString::fromLatin1(TrafficDetail(record));
    case kText:
      return TrafficPrintable(record.bytes);
    default:
      return {};
  }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole)
    return {};
  if (orientation == Qt::Vertical)
    return section + 1;
  switch (section) {
    case kTime:
      return tr("时间 (UTC)");
    case kDirection:
      return tr("方向");
    case kHex:
      return tr("十六进制 / 事件");
    case kText:
      return tr("文本");
    default:
      return {};
  }
}

void THistoryModel::Append(TTrafficRecord record) {
  waitingCost += CostOf(record);
  waiting.push_back(std::move(record));
  // What waits is bounded as the table is: the oldest waiting records go first.
  while (waitingCost > limit && !waiting.empty()) {
    DropOldest(waiting, waitingCost, true);
    waitingLost = true;
  }
  Arm();
}

void THistoryModel::Arm() {
  if (!paused && !batch.isActive())
    batch.start();
}

void THistoryModel::DropOldest(std::deque<TTrafficRecord>& list, qint64& cost, bool counted) {
  cost -= CostOf(list.front());
  if (counted) {
    ++droppedRecords;
    droppedBytes += list.front().bytes.size();
  }
  list.pop_front();
}

void THistoryModel::Flush() {
  batch.stop();
  if (paused || (waiting.empty() && !waitingLost))
    return;
  const qint64 before = droppedRecords;
  // The rows the new ones push past the bound, counted first so that they leave in one go.
  // Past the bound, a slice of it goes at once: every visible row changes when rows leave the
  // front, so a table that dropped a few rows each frame would be drawn whole each frame; with
  // rows only added, the view scrolls what it shows and draws only the new rows.
  qint64 cost = rowsCost + waitingCost;
  size_t drop = 0;
  if (cost > limit) {
    while (cost > limit - limit / kDropSlices && drop < rows.size()) {
      cost -= CostOf(rows[drop]);
      ++drop;
    }
  }
  // Waiting records that were dropped are newer than every row: the rows go too, so that
  // the table has no gap and starts right after what it dropped.
  if (std::exchange(waitingLost, false))
    drop = rows.size();
  if (drop > 0) {
    beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
    for (size_t i = 0; i < drop; ++i)
      DropOldest(rows, rowsCost, true);
    endRemoveRows();
  }
  if (waiting.empty()) {
    emit droppedChanged();
    return;
  }
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(waiting.size()) - 1);
  for (TTrafficRecord& record : waiting)
    rows.push_back(std::move(record));
  rowsCost += waitingCost;
  waiting.clear();
  waitingCost = 0;
  endInsertRows();
  if (droppedRecords != before)
    emit droppedChanged();
}

void THistoryModel::SetPaused(bool on) {
  if (paused == on)
    return;
  paused = on;
  if (!paused)
    Flush();
}

void THistoryModel::Clear() {
  beginResetModel();
  rows.clear();
  waiting.clear();
  rowsCost = waitingCost = 0;
  waitingLost = false;
  droppedRecords = droppedBytes = 0;
  endResetModel();
  emit droppedChanged();
}

bool THistoryModel::Matches(const TTrafficRecord& record, const QString& text) const {
  const auto has = [&text](const QString& field) {
    return field.contains(text, Qt::CaseInsensitive);
  };
  return has(QString::fromLatin1(TrafficTimeText(record.usecs))) ||
         has(QString::fromLatin1(TrafficDirection(record.kind))) ||
         has(QString::fromLatin1(TrafficDetail(record))) || has(TrafficPrintable(record.bytes));
}

int THistoryModel::Find(const QString& text, int from, bool forward) const {
  const int count = rowCount();
  if (text.isEmpty() || count == 0)
    return -1;
  int row = std::clamp(from, 0, count - 1);
  for (int seen = 0; seen < count; ++seen) {
    if (Matches(Record(row), text))
      return row;
    row = forward ? (row + 1) % count : (row + count - 1) % count;
  }
  return -1;
}

QByteArray THistoryModel::Lines(const std::vector<int>& rowList) const {
  std::vector<int> sorted = rowList;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  QByteArray text;
  for (const int row : sorted) {
    if (row >= 0 && row < rowCount())
      text.append(TrafficLine(Record(row)));
  }
  return text;
}

QByteArray THistoryModel::AllLines() const {
  QByteArray text;
  if (droppedRecords > 0)
    text.append("# the history starts after " + QByteArray::number(droppedRecords) + " records (" +
                QByteArray::number(droppedBytes) + " bytes) it dropped\n");
  for (const TTrafficRecord& record : rows)
    text.append(TrafficLine(record));
  return text;
}
