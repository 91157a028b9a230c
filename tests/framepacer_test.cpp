// The window's paint pacing on the real event loop: a stream of changes costs about one paint
// a frame, never none, and the last change is always painted, whether another change follows
// it or not.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "framepacer.h"
#include "qtmain.h"

namespace {

class TCountingWindow : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

// Runs the event loop as the program does (it sleeps when idle) for `ms`, calling `tick`
// every `everyMs`.
void RunLoop(int ms, int everyMs, const std::function<void()>& tick) {
  QEventLoop loop;
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&beat, &QTimer::timeout, tick);
  beat.start(everyMs);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

class FramePacer : public ::testing::Test {
 protected:
  void SetUp() override {
    new TFramePacer(&window);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(ProcessEventsUntil([this] { return window.paints > 0; }));
  }

  TCountingWindow window;
};

TEST_F(FramePacer, AStreamOfChangesIsPaintedAboutOnceAFrameAndNeverStarves) {
  const int before = window.paints;
  int changes = 0;
  QElapsedTimer ran;
  ran.start();
  RunLoop(400, 1, [&] {
    ++changes;
    window.update();
  });
  const qint64 ms = ran.elapsed();  // a loaded machine may end the loop late
  const int paints = window.paints - before;
  // At most one paint a frame (plus the one the stream may start with), and painting goes on
  // while the changes keep coming: a change waits at most one frame.
  EXPECT_LE(paints, ms / TFramePacer::kFrameMs + 2) << changes << " changes in " << ms << " ms";
  EXPECT_GE(paints, 4) << changes << " changes";
}

TEST_F(FramePacer, TheLastChangeIsPaintedWhetherOrNotAnotherFollows) {
  struct TRow {
    const char* what;
    int everyMs;  // the pace of the changes before the last
  };
  for (const TRow row : {TRow{"no change before", 0}, TRow{"a change every 10 ms", 10},
                         TRow{"a change every 2 ms", 2}}) {
    SCOPED_TRACE(row.what);
    if (row.everyMs > 0)
      RunLoop(100, row.everyMs, [&] { window.update(); });
    // After a stream, the last change mostly comes within a frame of a paint and is held.
    const int before = window.paints;
    window.update();
    RunLoop(TFramePacer::kMaxWaitMs + 200, 1000, [] {});
    EXPECT_GT(window.paints, before);
  }
}

}  // namespace
