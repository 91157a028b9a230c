// main() of every test program: a headless TApplication whose boxes are recorded.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "application.h"
#include "qtmain.h"

std::vector<TBoxRecord>& MessageBoxes() {
  static std::vector<TBoxRecord> boxes;
  return boxes;
}

std::vector<TBoxRecord>& ErrorBoxes() {
  static std::vector<TBoxRecord> boxes;
  return boxes;
}

void ClearBoxes() {
  MessageBoxes().clear();
  ErrorBoxes().clear();
}

// Only message boxes are returned; recorded error boxes are dropped by the same ClearBoxes, so
// read ErrorBoxes first.
Boxes TakeBoxes() {
  Boxes out;
  for (const TBoxRecord& b : MessageBoxes())
    out.emplace_back(b.text, b.caption);
  ClearBoxes();
  return out;
}

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // done runs before any event is processed, so a condition that already holds returns true at
  // once, even with a time-out of 0.
  while (!done()) {
    if (timer.elapsed() > timeoutMs) {
      // A main thread that a loaded machine ran late gets one last pass over what arrived.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return done();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents returns when nothing is pending, so this sleep keeps the wait from spinning.
    QThread::usleep(200);
  }
  return true;
}

int main(int argc, char** argv) {
  // Set before the application exists, since Qt picks its platform at construction; the 0 keeps a
  // value already in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication app(argc, argv);
  TApplication::SetMessageBoxHook([](const QString& text, const QString& caption) {
    MessageBoxes().push_back({text, caption, TApplication::MessageBoxInformative()});
  });
  TApplication::SetErrorBoxHook([](const QString& text, const QString& caption) {
    ErrorBoxes().push_back({text, caption});
  });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
