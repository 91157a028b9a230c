#include "comnotify.h"

#include <QCoreApplication>
#include <atomic>

#include "tsan.h"

// Out of line, so that the class's virtual table lives in one place: the library.
TComNotifyEvent::~TComNotifyEvent() = default;

namespace kelmora {

namespace {
// The current connection's serial number shifted left by one, its lowest bit set once its
// close began: one word, so a post never pairs one connection's number with another's state.
std::atomic<uint64_t> currentconnection{0};
}  // namespace

TConnectionNotify::~TConnectionNotify() = default;

uint64_t BeginConnection() {
  const uint64_t serial = (currentconnection.load(std::memory_order_relaxed) >> 1) + 1;
  currentconnection.store(serial << 1, std::memory_order_release);
  return serial;
}

void BeginClose() {
  currentconnection.fetch_or(1, std::memory_order_acq_rel);
}

}  // namespace kelmora

void PostComNotify(QObject* owner, int code, unsigned int value) {
  if (owner == nullptr)
    return;
  const uint64_t stamp = kelmora::currentconnection.load(std::memory_order_acquire);
  auto* event = new kelmora::TConnectionNotify(code, value, stamp >> 1, (stamp & 1) != 0);
  TsanRelease(event);
  QCoreApplication::postEvent(owner, event);
}
