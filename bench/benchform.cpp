/*
 * Runs the main window inside the benchmark's process and reports what passes through it. Each
 * notification is observed on both sides of the window's own handling: the ring is copied before
 * it, the counters and the callback follow it. The event-loop helpers let a benchmark wait while
 * the window goes on working.
 */
#include "benchform.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "Lintrex.h"
#include "application.h"
#include "comnotify.h"
#include "lintrex_p.h"

bool TBenchForm::event(QEvent* e) {
  if (e->type() != static_cast<QEvent::Type>(WM_COMNOTIFY))
    return TForm1::event(e);
  const auto* n = static_cast<const TComNotifyEvent*>(e);
  const int code = n->code();
  const unsigned int value = n->value();
  // The copy has to come before TForm1::event(), whose handler takes these bytes out of the ring.
  if (code == NOTIFY_RXDATA && onBytes && lx->connect()) {
    // The unread bytes lie after readpos up to writepos, as readcmd takes them.
    const int32_t r = kelmora::ringreadpos(*lx);
    const int32_t w = kelmora::ringwritepos(*lx);
    // Adding the ring size keeps the difference from going negative after a wrap: readpos at size
    // - 2 and writepos at 1 give 3 bytes, at size - 1, 0 and 1.
    const int count = (w - r + TLintrex::kRingSize) % TLintrex::kRingSize;
    unsigned char copy[TLintrex::kRingSize];
    for (int k = 0; k < count; ++k)
      copy[k] = kelmora::ringbuffer(*lx)[(r + 1 + k) % TLintrex::kRingSize];
    onBytes(copy, count);
  }
  const bool handled = TForm1::event(e);
  // A code outside the array is still handled and passed to the callback, just not counted.
  if (code >= 0 && static_cast<size_t>(code) < notifications.size())
    ++notifications[static_cast<size_t>(code)];
  if (code == NOTIFY_RXFAULT && value < rxFaults.size())
    ++rxFaults[value];
  if (onNotified)
    onNotified(code, value);
  return handled;
}

// click() runs the button's handler before it returns, so the state read afterwards tells whether
// the port opened.
bool TBenchForm::Connect() {
  if (!lx->connect())
    btconnect->click();
  return lx->connect();
}

bool TBenchForm::Disconnect() {
  if (lx->connect())
    btconnect->click();
  return !lx->connect();
}

namespace {

// What must happen before the window is built, which reads its config and may show a box: the
// boxes replaced by ones that show nothing (errors are printed) and the config written. Returns
// the config folder.
QString BeforeWindow(const QTemporaryDir& dir,
                     const std::function<void(const QString&)>& writeConfig) {
  TApplication::SetMessageBoxHook([](const QString&, const QString&) {});
  TApplication::SetErrorBoxHook([](const QString& text, const QString& caption) {
    std::fprintf(stderr, "error box: %s: %s\n", qPrintable(caption), qPrintable(text));
  });
  if (writeConfig)
    writeConfig(dir.path());
  return dir.path();
}

}  // namespace

// BeforeWindow() runs while the form's argument is evaluated, so hooks and config are in place
// before the form's constructor starts.
TBenchWindow::TBenchWindow(const std::function<void(const QString& dir)>& writeConfig)
    : com1_(1, pty_.slavePath()), form_(BeforeWindow(configDir_, writeConfig)) {
  Form1 = &form_;
  form_.show();
}

TBenchWindow::~TBenchWindow() {
  Form1 = nullptr;
}

void RunEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The result is a last check of `done`, so a condition met between the final poll and the timeout
// still counts.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
  if (done())
    return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(pollMs);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done())
      loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return done();
}
