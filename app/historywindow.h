// The history window: a table of the traffic (THistoryModel) beside the main window, with
// pause, clear, find, copy, save as and the log switch. The table view draws only the rows it
// shows. Asking for a file goes through AskPath, which tests replace.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class THistoryModel;
class TTrafficLog;

class THistoryWindow : public QWidget {
  Q_OBJECT

 public:
  // Asks the user for a file to write: the caption, and the path chosen (empty: none).
  using TAskPath = std::function<QString(QWidget* parent, const QString& caption)>;
  static TAskPath AskPath;

  THistoryWindow(THistoryModel* model, TTrafficLog* log, QWidget* mainWindow);

  QTableView* table = nullptr;
  QPushButton* btpause = nullptr;
  QPushButton* btclear = nullptr;
  QLineEdit* edfind = nullptr;
  QPushButton* btfind = nullptr;
  QPushButton* btcopy = nullptr;
  QPushButton* btsave = nullptr;
  QCheckBox* cblog = nullptr;
  QLabel* lbstatus = nullptr;

  // Selects the next row from the current one that holds the find text; false if none.
  bool FindNext();
  // The selected rows' lines in the log's format, also put on the clipboard.
  QByteArray CopySelection();
  // Writes every row to `path` in the log's format; false with the cause on the status line.
  bool SaveTo(const QString& path);
  // Turns the log on (asking for a file if it has none) or off.
  void SwitchLog(bool on);
  // Shows a message on the status line (a full disk, a failed save).
  void ShowMessage(const QString& text);

 private:
  void RefreshStatus();
  void FollowEnd();

  THistoryModel* model;
  TTrafficLog* log;
  QString message;
};
