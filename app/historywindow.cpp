/*
 * Wires a table view and a row of controls to the history model and the traffic log. Buttons call
 * the model or the window's own methods, and the model's signals come back to scroll the table and
 * rebuild the status line. That line is always made anew from the model, the log and the last
 * message, so whatever changes one of them has to end in RefreshStatus. The model must exist,
 * while the log may be null.
 */
#include "historywindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <vector>

#include "historydelegate.h"
#include "historymodel.h"
#include "trafficlog.h"

THistoryWindow::TAskPath THistoryWindow::AskPath = [](QWidget* parent, const QString& caption) {
  return QFileDialog::getSaveFileName(parent, caption);
};

THistoryWindow::THistoryWindow(THistoryModel* model_, TTrafficLog* log_, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Window), model(model_), log(log_) {
  setObjectName(QStringLiteral("historywindow"));
  setWindowTitle(tr("Kelmora 历史"));
  setAccessibleName(tr("历史"));
  table = new QTableView(this);
  table->setObjectName(QStringLiteral("historytable"));
  table->setAccessibleName(tr("收发数据"));
  table->setModel(model);
  table->setItemDelegate(new THistoryDelegate(table));
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setWordWrap(false);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
  table->horizontalHeader()->setStretchLastSection(true);
  // Fixed widths: sizing columns to their contents would read every row.
  table->setColumnWidth(0, table->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 34);
  table->setColumnWidth(1, table->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 5);
  table->setColumnWidth(2, table->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 48);

  btpause = new QPushButton(tr("暂停"), this);
  btpause->setCheckable(true);
  btclear = new QPushButton(tr("清除"), this);
  edfind = new QLineEdit(this);
  edfind->setPlaceholderText(tr("查找"));
  edfind->setAccessibleName(tr("查找"));
  btfind = new QPushButton(tr("查找下一个"), this);
  btcopy = new QPushButton(tr("复制"), this);
  btsave = new QPushButton(tr("另存为..."), this);
  cblog = new QCheckBox(tr("记录到文件"), this);
  // A log already open when the window is made shows as switched on.
  cblog->setChecked(log != nullptr && log->IsOpen());
  lbstatus = new QLabel(this);
  lbstatus->setObjectName(QStringLiteral("historystatus"));

  auto* tools = new QHBoxLayout;
  for (QWidget* w : std::vector<QWidget*>{btpause, btclear, edfind, btfind, btcopy, btsave, cblog})
    tools->addWidget(w);
  auto* column = new QVBoxLayout(this);
  column->addLayout(tools);
  column->addWidget(table);
  column->addWidget(lbstatus);

  // Ending a pause flushes the model first, so the status read afterwards counts the rows that
  // waited.
  QObject::connect(btpause, &QPushButton::toggled, this, [this](bool on) {
    model->SetPaused(on);
    RefreshStatus();
  });
  QObject::connect(btclear, &QPushButton::clicked, this, [this] { model->Clear(); });
  QObject::connect(btfind, &QPushButton::clicked, this, [this] { FindNext(); });
  QObject::connect(edfind, &QLineEdit::returnPressed, this, [this] { FindNext(); });
  QObject::connect(btcopy, &QPushButton::clicked, this, [this] { CopySelection(); });
  QObject::connect(btsave, &QPushButton::clicked, this, [this] {
    const QString path = AskPath(this, tr("历史另存为"));
    if (!path.isEmpty())
      SaveTo(path);
  });
  // Connected to clicked, not toggled: SwitchLog sets the box itself, and setChecked emits no
  // clicked, so it is not entered again.
  QObject::connect(cblog, &QCheckBox::clicked, this, [this](bool on) { SwitchLog(on); });
  QObject::connect(model, &THistoryModel::rowsInserted, this, [this] {
    FollowEnd();
    RefreshStatus();
  });
  // Flush can drop rows without inserting any, and then this signal alone brings the row count up
  // to date.
  QObject::connect(model, &THistoryModel::droppedChanged, this, [this] { RefreshStatus(); });
  QObject::connect(model, &THistoryModel::modelReset, this, [this] { RefreshStatus(); });
  resize(900, 420);
  RefreshStatus();
}

// New rows keep the view at the end while it is there; a user who scrolled up stays put.
void THistoryWindow::FollowEnd() {
  QScrollBar* bar = table->verticalScrollBar();
  // One step short of the end still counts as the end: with a maximum of 200, values 199 and 200
  // follow the new rows.
  if (bar->value() >= bar->maximum() - 1 || !table->currentIndex().isValid())
    table->scrollToBottom();
}

void THistoryWindow::RefreshStatus() {
  QString text = tr("%n 条记录", nullptr, model->rowCount());
  if (model->DroppedRecords() > 0)
    text += tr("；从丢弃的 %n 条之后开始", nullptr, static_cast<int>(model->DroppedRecords()));
  if (model->Paused())
    text += tr("；已暂停，%n 条等待", nullptr, static_cast<int>(model->Waiting()));
  if (log != nullptr && log->IsOpen())
    text += tr("；记录到 %1").arg(log->Path());
  if (!message.isEmpty())
    text += tr("；%1").arg(message);
  lbstatus->setText(text);
}

// The message stays at the end of the status line through later refreshes until another replaces
// it; an empty one removes it.
void THistoryWindow::ShowMessage(const QString& text) {
  message = text;
  RefreshStatus();
}

bool THistoryWindow::FindNext() {
  const QModelIndex current = table->currentIndex();
  // In a table of ten rows with row 4 current, the search starts at row 5 and wraps around to try
  // row 4 last. Without a current row it starts at row 0.
  const int from = current.isValid() ? current.row() + 1 : 0;
  const int row = model->Find(edfind->text(), from);
  if (row < 0) {
    ShowMessage(tr("未找到：%1").arg(edfind->text()));
    return false;
  }
  const QModelIndex found = model->index(row, 0);
  table->setCurrentIndex(found);
  // Replaces the selection with the whole row, since CopySelection takes only rows selected in
  // full.
  table->selectionModel()->select(found,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table->scrollTo(found);
  return true;
}

QByteArray THistoryWindow::CopySelection() {
  std::vector<int> rows;
  for (const QModelIndex& index : table->selectionModel()->selectedRows())
    rows.push_back(index.row());
  // The selection gives its rows in no promised order; Lines sorts them.
  const QByteArray text = model->Lines(rows);
  if (QClipboard* clipboard = QApplication::clipboard())
    clipboard->setText(QString::fromLatin1(text));
  return text;
}

bool THistoryWindow::SaveTo(const QString& path) {
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure at
  // any of the three steps leaves an existing file as it was. Records still waiting in a paused
  // model are not among the lines.
  if (!file.open(QIODevice::WriteOnly) || file.write(model->AllLines()) < 0 || !file.commit()) {
    ShowMessage(tr("无法保存 %1：%2").arg(path, file.errorString()));
    return false;
  }
  ShowMessage(tr("已保存 %1").arg(path));
  return true;
}

void THistoryWindow::SwitchLog(bool on) {
  if (log == nullptr)
    return;
  if (!on) {
    log->Close();
  } else if (!log->IsOpen()) {
    // A log that still has a path is reopened there without asking.
    const QString path = log->Path().isEmpty() ? AskPath(this, tr("收发数据记录到")) : log->Path();
    if (path.isEmpty() || !log->Open(path))
      ShowMessage(path.isEmpty() ? QString() : tr("无法打开 %1：%2").arg(path, log->Error()));
  }
  // Shows what really happened: after a cancelled choice or a failed open the box goes back to
  // unchecked.
  cblog->setChecked(log->IsOpen());
  RefreshStatus();
}
