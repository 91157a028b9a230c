// The log file: every block both ways and every event of the line, one line each
// (TrafficLine), appended as it happens. The main thread only adds lines to a buffer; a thread
// of its own writes them, so a slow or full disk never holds up the receive path. While lines
// come, they reach the file within kFlushMs; idle, the thread sleeps without a timer. A kill
// loses at most what the buffer held, and the file only ever holds whole lines.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "trafficrecord.h"

class TTrafficLog {
 public:
  // The longest a line waits in the buffer while lines come.
  static constexpr int kFlushMs = 50;
  // The most the buffer holds while the disk does not keep up; lines beyond are dropped and
  // counted.
  static constexpr qsizetype kBufferLimit = 64 << 20;

  // `onFailure` runs on the main thread, once, when a write first fails (a full disk), with
  // the message also printed on standard error. The log is closed until Open.
  explicit TTrafficLog(std::function<void(const QString&)> onFailure = {});
  // Writes what the buffer holds and closes the file.
  ~TTrafficLog();
  TTrafficLog(const TTrafficLog&) = delete;
  TTrafficLog& operator=(const TTrafficLog&) = delete;

  // Opens `path` for appending (created if missing) and starts the writer; a log already open
  // is closed first. False, with the cause in Error(), when the file cannot be opened.
  bool Open(const QString& path);
  // Writes what the buffer holds and closes the file; the thread ends.
  void Close();
  bool IsOpen() const { return fd >= 0; }
  QString Path() const { return path; }
  QString Error() const { return error; }

  // Main thread: appends one record's line.
  void Append(const TTrafficRecord& record);
  // Lines dropped since the open because the buffer was full or a write failed.
  uint64_t Dropped() const { return dropped.load(std::memory_order_relaxed); }

 private:
  void Run();
  // Writes `lines` whole, or as many whole lines as fit; false on a failed write.
  bool WriteLines(const QByteArray& lines);
  void Report(int errorNumber);

  std::function<void(const QString&)> onFailure;
  QObject receiver;  // runs onFailure on the main thread
  QString path;
  QString error;
  int fd = -1;
  std::mutex mutex;
  std::condition_variable wake;
  QByteArray pending;     // guarded by mutex
  bool stopping = false;  // guarded by mutex
  std::atomic<bool> reported{false};
  std::atomic<uint64_t> dropped{0};
  std::thread writer;
};
