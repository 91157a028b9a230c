// What every command of the rig's guest program shares: its output lines for the host
// ("RESULT key value", "MARK", "@@request"), the owner window that records the component's
// notifications, and small timing helpers.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Lintrex.h"

using TBytes = std::vector<unsigned char>;
using TClockPoint = std::chrono::steady_clock::time_point;

// The boxes the component showed since the last call, "text|caption;..." or "-".
std::string Boxes();
void RecordBox(const std::string& box);

// Writes the 16550's scratch register, which QEMU's trace of the UART shows with its host time,
// so the host can tell which register writes belong to which step.
void Mark(unsigned value);
void Result(const std::string& key, const std::string& value);
void Result(const std::string& key, long long value);
// Asks the host to act ("SEND s1 41ff42", "UNPLUG", ...); the host reads the console.
void AskHost(const std::string& what);

std::string Hex(const TBytes& bytes);
TBytes FromHex(const std::string& hex);

// Runs the event loop until `done` or `timeoutMs`; false on the time-out.
bool RunUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for `ms`.
void RunFor(int ms);
long long MsSince(TClockPoint start);
bool Exists(const char* path);

TLintrex::Enum_lx_port Com(int n);
// The line every case uses, 9600 8N1, on COM<port>.
void SetLine(TLintrex& lx, int port);
// Opens the port of `lx` between marks `before` and `after`, so the host can tell the open's
// register writes; "1" when it connected, else "0" and the cause. The port is closed again.
std::string OpenBetweenMarks(TLintrex& lx, unsigned before, unsigned after);
// Milliseconds Setconnect(false) took on this (the main) thread.
long long TimedClose(TLintrex& lx);
// Bytes that arrive within `timeoutMs` until `want` of them have come.
TBytes Receive(TLintrex& lx, size_t want, int timeoutMs);

// The component's owner window: keeps every WM_COMNOTIFY it is sent, in order.
class TRecordingOwner : public QWidget {
 public:
  // (code, value) of each notification since the last Take.
  std::vector<std::pair<int, unsigned>> Take();
  // How many notifications since the last Take have `code` and a value with a bit of `mask`.
  int Count(int code, unsigned mask) const;

 protected:
  bool event(QEvent* e) override;

 private:
  std::vector<std::pair<int, unsigned>> notes_;
};
