// The ends of the program that nobody at the window asked for: SIGTERM, SIGHUP and SIGINT close
// the window as the user's close would (the port closed, "config.txt" written), and the end of
// the desktop session saves "config.txt". Nobody can answer a box then, so while either runs,
// boxes go to standard error (TApplication::SetUnattended).
#pragma once

#include <QObject>

class QSessionManager;
class QSocketNotifier;
class TForm1;

class TSessionEnd : public QObject {
  Q_OBJECT

 public:
  // Serves the stop signals read from `signalFd` (stopsignals.h), which it then owns; -1 for
  // none. Saves at the desktop session's end from now on.
  TSessionEnd(TForm1* form, int signalFd);
  ~TSessionEnd() override;
  TSessionEnd(const TSessionEnd&) = delete;
  TSessionEnd& operator=(const TSessionEnd&) = delete;

  // The exit status once a signal has closed the window: 0 when it closed, 1 when the close
  // failed (its cause is on standard error); -1 while no signal has come.
  int Status() const { return status; }

  // The desktop session ends: "config.txt" is written as at a close, without a box. The window
  // and the port stay as they are, since the session may still be cancelled; if it is not, the
  // signal that ends the program closes the port and saves once more.
  void CommitData();

 private:
  void OnSignal();
  void EndAtTopLevel();

  TForm1* form;
  int fd;
  QSocketNotifier* notifier = nullptr;
  bool ending = false;
  int status = -1;
};
