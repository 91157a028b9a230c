/*
 * Append puts lines into the shared buffer `pending`, and Run takes them out on its own thread,
 * holding the mutex only for the exchange and not for the write. Open sets the descriptor and path
 * before it starts that thread, and Close joins it before closing the descriptor, so the writer
 * reads both without a lock. A failed write's cause travels from WriteLines to Report in errno.
 */
#include "trafficlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QMetaObject>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "systemerror.h"

TTrafficLog::TTrafficLog(std::function<void(const QString&)> onFailure_)
    : onFailure(std::move(onFailure_)) {}

TTrafficLog::~TTrafficLog() {
  Close();
}

bool TTrafficLog::Open(const QString& file) {
  Close();
  const int opened =
      ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (opened < 0) {
    error = QString::fromStdString(SystemErrorText(errno));
    return false;
  }
  fd = opened;
  path = file;
  error.clear();
  reported.store(false);
  dropped.store(0);
  stopping = false;
  writer = std::thread([this] { Run(); });
  return true;
}

void TTrafficLog::Close() {
  if (fd < 0)
    return;
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  // Run returns only once the buffer is empty, so the descriptor must stay open until this join
  // ends.
  writer.join();
  ::close(fd);
  fd = -1;
}

void TTrafficLog::Append(const TTrafficRecord& record) {
  if (fd < 0)
    return;
  const QByteArray line = TrafficLine(record);
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex);
    // A batch already swapped out by Run is not counted here, so memory can reach about twice the
    // limit.
    if (pending.size() + line.size() > kBufferLimit) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    wasEmpty = pending.isEmpty();
    pending.append(line);
  }
  // Only the first line after a write wakes the thread: the rest ride along.
  if (wasEmpty)
    wake.notify_one();
}

void TTrafficLog::Run() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || !pending.isEmpty(); });
    if (!stopping) {
      // Lets the lines of a stream gather for one write, within the flush limit.
      wake.wait_for(lock, std::chrono::milliseconds(kFlushMs), [this] { return stopping; });
    }
    QByteArray lines;
    // Leaves `pending` empty, so the next Append sees that and wakes the thread.
    lines.swap(pending);
    const bool last = stopping;
    lock.unlock();
    if (!lines.isEmpty() && !WriteLines(lines))
      Report(errno);
    lock.lock();
    if (last && pending.isEmpty())
      return;
  }
}

bool TTrafficLog::WriteLines(const QByteArray& lines) {
  const char* data = lines.constData();
  qsizetype left = lines.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // What was written of this batch ends at a whole line: a line cut short is taken back.
      const int cause = n < 0 ? errno : ENOSPC;
      // With "ab\ncd\n" and 5 bytes written, keep is 3: 2 bytes are cut off the file and one line
      // counts as dropped. At done 0 the search is skipped, since a start of -1 would mean the
      // last byte.
      const qsizetype done = lines.size() - left;
      const qsizetype keep = done > 0 ? lines.lastIndexOf('\n', done - 1) + 1 : 0;
      if (keep < done) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= 0) [[maybe_unused]]
          const int cut = ::ftruncate(fd, end - (done - keep));
      }
      dropped.fetch_add(static_cast<uint64_t>(lines.mid(keep).count('\n')),
                        std::memory_order_relaxed);
      // The seek and the truncation may have changed errno, which Run reads next.
      errno = cause;
      return false;
    }
    data += n;
    left -= n;
  }
  return true;
}

void TTrafficLog::Report(int errorNumber) {
  if (reported.exchange(true))
    return;
  const QString message = QStringLiteral("kelmora: cannot write the log %1: %2; lines are lost")
                              .arg(path, QString::fromStdString(SystemErrorText(errorNumber)));
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  // Queued to the receiver's thread; Qt discards the call if the receiver is destroyed first.
  if (onFailure)
    QMetaObject::invokeMethod(
        &receiver, [this, message] { onFailure(message); }, Qt::QueuedConnection);
}
