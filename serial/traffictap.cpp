#include "traffictap.h"

#include <QCoreApplication>
#include <ctime>

#include "tsan.h"

namespace kelmora {

std::atomic<QObject*> traffictarget{nullptr};

// Out of line, so that the class's virtual table lives in one place.
TTrafficEvent::~TTrafficEvent() = default;

qint64 TrafficClockUsecs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void PostTraffic(TLintrex::TrafficKind kind, const unsigned char* data, uint32_t len) {
  // Timed before the copy and the post: the time the block left or reached the port.
  const qint64 usecs = TrafficClockUsecs();
  QObject* const target = traffictarget.load(std::memory_order_acquire);
  if (target == nullptr)
    return;
  auto* event = new TTrafficEvent(
      kind, usecs, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len)));
  TsanRelease(event);
  QCoreApplication::postEvent(target, event);
}

void PostTrafficEvent(QObject* target, TLintrex::TrafficKind kind, unsigned int value) {
  auto* event = new TTrafficEvent(kind, TrafficClockUsecs(), {}, value);
  TsanRelease(event);
  QCoreApplication::postEvent(target, event);
}

}  // namespace kelmora
