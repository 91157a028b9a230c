// The window's traffic history: takes every block and event the component reports into the
// history's model and the log, and opens the history window with Ctrl+H or a small button in
// the page control's corner right of the tabs, outside every layout, so the window's own
// controls keep their places.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "Lintrex.h"
#include "historymodel.h"
#include "historywindow.h"
#include "trafficlog.h"

class QTabWidget;
class QToolButton;
class QWidget;

class TTrafficListener : public QObject {
  Q_OBJECT

 public:
  // Listens to `component` for `form`; `logPath` non-empty opens the log there (a file that
  // cannot be opened is reported on standard error, and the window goes on without a log).
  TTrafficListener(QWidget* form, QTabWidget* pages, TLintrex* component,
                   const QString& logPath = QString());
  ~TTrafficListener() override;

  THistoryModel* Model() { return &model; }
  TTrafficLog* Log() { return &log; }
  QToolButton* Button() { return button; }
  // The history window, made at its first opening; null before.
  THistoryWindow* Window() { return window; }
  // Shows the history window beside the main window and gives it the focus.
  void OpenWindow();

 private:
  void Take(TLintrex::TrafficKind kind, qint64 usecs, const QByteArray& bytes, unsigned int value);
  void LogFailed(const QString& message);

  QWidget* form;
  THistoryModel model;
  TTrafficLog log;
  QToolButton* button = nullptr;
  QPointer<THistoryWindow> window;
  QString failure;
};
