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

#include "historymodel.h"
#include "trafficlog.h"

THistoryWindow::TAskPath THistoryWindow::AskPath = [](QWidget* parent, const QString& caption) {
  return QFileDialog::getSaveFileName(parent, caption);
};

THistoryWindow::THistoryWindow(THistoryModel* model_, TTrafficLog* log_, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Window), model(model_), log(log_) {
  setObjectName(QStringLiteral("historywindow"));
  setWindowTitle(tr("Kelmora history"));
  setAccessibleName(tr("History"));
  table = new QTableView(this);
  table->setObjectName(QStringLiteral("historytable"));
  table->setAccessibleName(tr("Traffic"));
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setWordWrap(false);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
  table->horizontalHeader()->setStretchLastSection(true);
  // Fixed widths: sizing columns to their contents would read every row.
  table->setColumnWidth(0, table->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 34);
  table->setColumnWidth(1, table->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 5);
  table->setColumnWidth(2, table->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 48);

  btpause = new QPushButton(tr("Pause"), this);
  btpause->setCheckable(true);
  btclear = new QPushButton(tr("Clear"), this);
  edfind = new QLineEdit(this);
  edfind->setPlaceholderText(tr("Find"));
  edfind->setAccessibleName(tr("Find"));
  btfind = new QPushButton(tr("Find next"), this);
  btcopy = new QPushButton(tr("Copy"), this);
  btsave = new QPushButton(tr("Save as..."), this);
  cblog = new QCheckBox(tr("Log to file"), this);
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

  QObject::connect(btpause, &QPushButton::toggled, this, [this](bool on) {
    model->SetPaused(on);
    RefreshStatus();
  });
  QObject::connect(btclear, &QPushButton::clicked, this, [this] { model->Clear(); });
  QObject::connect(btfind, &QPushButton::clicked, this, [this] { FindNext(); });
  QObject::connect(edfind, &QLineEdit::returnPressed, this, [this] { FindNext(); });
  QObject::connect(btcopy, &QPushButton::clicked, this, [this] { CopySelection(); });
  QObject::connect(btsave, &QPushButton::clicked, this, [this] {
    const QString path = AskPath(this, tr("Save the history as"));
    if (!path.isEmpty())
      SaveTo(path);
  });
  QObject::connect(cblog, &QCheckBox::clicked, this, [this](bool on) { SwitchLog(on); });
  QObject::connect(model, &THistoryModel::rowsInserted, this, [this] {
    FollowEnd();
    RefreshStatus();
  });
  QObject::connect(model, &THistoryModel::droppedChanged, this, [this] { RefreshStatus(); });
  QObject::connect(model, &THistoryModel::modelReset, this, [this] { RefreshStatus(); });
  resize(900, 420);
  RefreshStatus();
}

// New rows keep the view at the end while it is there; a user who scrolled up stays put.
void THistoryWindow::FollowEnd() {
  QScrollBar* bar = table->verticalScrollBar();
  if (bar->value() >= bar->maximum() - 1 || !table->currentIndex().isValid())
    table->scrollToBottom();
}

void THistoryWindow::RefreshStatus() {
  QString text = tr("%n record(s)", nullptr, model->rowCount());
  if (model->DroppedRecords() > 0)
    text += tr("; starts after %n dropped", nullptr, static_cast<int>(model->DroppedRecords()));
  if (model->Paused())
    text += tr("; paused, %n waiting", nullptr, static_cast<int>(model->Waiting()));
  if (log != nullptr && log->IsOpen())
    text += tr("; logging to %1").arg(log->Path());
  if (!message.isEmpty())
    text += QStringLiteral("; ") + message;
  lbstatus->setText(text);
}

void THistoryWindow::ShowMessage(const QString& text) {
  message = text;
  RefreshStatus();
}

bool THistoryWindow::FindNext() {
  const QModelIndex current = table->currentIndex();
  const int from = current.isValid() ? current.row() + 1 : 0;
  const int row = model->Find(edfind->text(), from);
  if (row < 0) {
    ShowMessage(tr("not found: %1").arg(edfind->text()));
    return false;
  }
  const QModelIndex found = model->index(row, 0);
  table->setCurrentIndex(found);
  table->selectionModel()->select(found,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table->scrollTo(found);
  return true;
}

QByteArray THistoryWindow::CopySelection() {
  std::vector<int> rows;
  for (const QModelIndex& index : table->selectionModel()->selectedRows())
    rows.push_back(index.row());
  const QByteArray text = model->Lines(rows);
  if (QClipboard* clipboard = QApplication::clipboard())
    clipboard->setText(QString::fromLatin1(text));
  return text;
}

bool THistoryWindow::SaveTo(const QString& path) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(model->AllLines()) < 0 || !file.commit()) {
    ShowMessage(tr("cannot save %1: %2").arg(path, file.errorString()));
    return false;
  }
  ShowMessage(tr("saved %1").arg(path));
  return true;
}

void THistoryWindow::SwitchLog(bool on) {
  if (log == nullptr)
    return;
  if (!on) {
    log->Close();
  } else if (!log->IsOpen()) {
    const QString path =
        log->Path().isEmpty() ? AskPath(this, tr("Log the traffic to")) : log->Path();
    if (path.isEmpty() || !log->Open(path))
      ShowMessage(path.isEmpty() ? QString() : tr("cannot open %1: %2").arg(path, log->Error()));
  }
  cblog->setChecked(log->IsOpen());
  RefreshStatus();
}
