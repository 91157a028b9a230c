// The real main window with two observation points for the benchmarks: the bytes the window is
// about to take out of the receive ring, and the end of each notification's handling. The
// window itself handles every notification unchanged.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <array>
#include <cstdint>
#include <functional>

#include "mainwindow.h"
#include "ptypair.h"

class TBenchForm : public TForm1 {
 public:
  explicit TBenchForm(const QString& configDir) : TForm1(nullptr, configDir) {}

  // Before a received-data notification is handled: the unread bytes of the ring, which the
  // window's handler takes out next.
  std::function<void(const unsigned char* data, int count)> onBytes;
  // After any notification has been handled.
  std::function<void(int code, unsigned int value)> onNotified;

  // Notifications seen, by code, and receive faults by number.
  std::array<uint64_t, 8> notifications{};
  std::array<uint64_t, 16> rxFaults{};

  // Opens the port as the connect button does; true once connected.
  bool Connect();
  bool Disconnect();

 protected:
  bool event(QEvent* e) override;
};

// The window every in-process benchmark drives: message boxes silenced, its config in a
// temporary folder, "COM1" a pseudo-terminal whose far end the benchmark plays, shown and set
// as `Form1`.
class TBenchWindow {
 public:
  // `writeConfig`, where given, writes config.txt into the folder before the window reads it.
  explicit TBenchWindow(const std::function<void(const QString& dir)>& writeConfig = {});
  ~TBenchWindow();

  TPtyPair& pty() { return pty_; }
  TBenchForm& form() { return form_; }

 private:
  QTemporaryDir configDir_;
  TPtyPair pty_;
  TComEnv com1_;
  TBenchForm form_;
};

// Runs the event loop for `ms` milliseconds.
void RunEventsFor(int ms);
// Runs the event loop until `done` is true (checked every `pollMs`) or `timeoutMs` passed.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 5);
