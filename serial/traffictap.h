// The tap on the component's traffic: the worker threads hand every block they read or wrote,
// with the time it was read or written, to the component that listens, as a posted event. The
// target is module-wide, as the threads are, and null while nobody listens to
// TLintrex::traffic, so that a block then costs one atomic load and nothing else.
#pragma once

#include <QByteArray>
#include <QEvent>
#include <atomic>
#include <cstdint>

#include "Lintrex.h"

class QObject;

namespace kelmora {

// The event type of a tapped block: one above WM_COMNOTIFY, in Qt's user range.
inline constexpr int kTrafficEventType = 0x8197;

// One tapped block, posted to the tap's target.
class TTrafficEvent : public QEvent {
 public:
  TTrafficEvent(TLintrex::TrafficKind what, qint64 when, QByteArray data, unsigned int detail = 0)
      : QEvent(static_cast<QEvent::Type>(kTrafficEventType)),
        kind(what),
        usecs(when),
        bytes(std::move(data)),
        value(detail) {}
  ~TTrafficEvent() override;

  const TLintrex::TrafficKind kind;
  const qint64 usecs;
  const QByteArray bytes;
  const unsigned int value;
};

// Where tapped blocks go; null while nobody listens.
extern std::atomic<QObject*> traffictarget;

// Microseconds since 1970-01-01 UTC, from the system's real-time clock.
qint64 TrafficClockUsecs();

// Any thread: posts `len` bytes at `data` as one block of `kind`, timed now, while someone
// listens.
// Any thread: posts an event of the line to `target`, timed now, so that it reaches the
// listeners in order with the blocks posted before it.
void PostTrafficEvent(QObject* target, TLintrex::TrafficKind kind, unsigned int value = 0);
void PostTraffic(TLintrex::TrafficKind kind, const unsigned char* data, uint32_t len);
inline void TapBlock(TLintrex::TrafficKind kind, const unsigned char* data, uint32_t len) {
  if (len != 0 && traffictarget.load(std::memory_order_acquire) != nullptr)
    PostTraffic(kind, data, len);
}

// Any thread: an event of the line, timed now, while someone listens.
inline void TapEvent(QObject* target, TLintrex::TrafficKind kind, unsigned int value) {
  if (target != nullptr)
    PostTrafficEvent(target, kind, value);
}
inline void TapEvent(TLintrex::TrafficKind kind, unsigned int value) {
  TapEvent(traffictarget.load(std::memory_order_acquire), kind, value);
}

}  // namespace kelmora
