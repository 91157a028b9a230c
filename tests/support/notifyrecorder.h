// A stand-in owner window that records every line notification posted to it.
#pragma once

#include <QWidget>
#include <utility>
#include <vector>

class TNotifyRecorder : public QWidget {
 public:
  using Note = std::pair<int, unsigned int>;  // code, value
  std::vector<Note> notes;
  // Runs the event loop until `count` notifications have arrived (false on time-out).
  bool WaitFor(size_t count, int timeoutMs = 2000);
  // Lets queued events arrive for `ms` milliseconds.
  void Settle(int ms = 50);

 protected:
  bool event(QEvent* e) override;
};
