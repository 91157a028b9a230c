// The device goes away while the window is connected (the peer closes the pseudo-terminal's
// master, as a USB adapter pulled out does): the process stays idle and posts few faults, the
// window keeps handling events, closing the port takes no time, and a new device under the
// same name can be opened.
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <thread>

#include "Lintrex.h"
#include "comnotify.h"
#include "formprobe.h"
#include "procstats.h"
#include "ptypair.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts the receive faults the window is sent.
class TFaultCounter : public QObject {
 public:
  int faults = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == static_cast<QEvent::Type>(WM_COMNOTIFY) &&
        static_cast<TComNotifyEvent*>(e)->code() == NOTIFY_RXFAULT) {
      ++faults;
    }
    return QObject::eventFilter(watched, e);
  }
};

class UnplugTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    env.emplace(1, pty->slavePath());
    TForm1& f = MakeForm();
    f.show();
    f.btconnect->click();
    ASSERT_TRUE(f.lx->connect());
    f.installEventFilter(&counter);
    // The receive thread is in its wait when the line goes.
    ProcessEventsUntil([] { return false; }, 50);
    ClearBoxes();
  }
  void TearDown() override {
    if (form)
      form->removeEventFilter(&counter);
    FormTest::TearDown();
  }

  // Runs the event loop for `ms`, noting the longest gap between the ticks of a 10 ms timer.
  qint64 LongestTickGap(int ms) {
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTick.restart()); });
    tick.start(10);
    ProcessEventsUntil([] { return false; }, ms);
    return std::max(longest, sinceTick.elapsed());
  }

  void ClickConnect() { form->btconnect->click(); }

  std::unique_ptr<TPtyPair> pty = std::make_unique<TPtyPair>();
  std::optional<TComEnv> env;
  TFaultCounter counter;
};

TEST_F(UnplugTest, AfterAHangUpTheProcessIdlesAndPostsAtMostTenFaultsASecond) {
  counter.faults = 0;
  pty->hangup();
  // The main thread sleeps, so whatever processor time passes is the port threads' spinning.
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = ProcessorSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double cpu = ProcessorSeconds() - cpu0;
  const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
  EXPECT_LT(cpu / seconds, 0.05) << cpu << " s of processor time in " << seconds << " s";
  RecordProperty("processor_share", std::to_string(cpu / seconds));

  // Everything queued meanwhile is delivered at once.
  bool delivered = false;
  QTimer::singleShot(0, form.get(), [&] { delivered = true; });
  EXPECT_TRUE(ProcessEventsUntil([&] { return delivered; }, 2000));
  EXPECT_GE(counter.faults, 1) << "the failed waits are reported";
  EXPECT_LE(counter.faults, 10 * seconds + 2);
  RecordProperty("faults_per_second", std::to_string(counter.faults / seconds));
  EXPECT_TRUE(form->lx->connect()) << "the port stays open until the user closes it";
}

TEST_F(UnplugTest, AfterAHangUpTheWindowStaysResponsiveAndClosesThePortAtOnce) {
  pty->hangup();
  // Generous: a busy or blocked main thread would miss ticks for the whole second.
  EXPECT_LT(LongestTickGap(1000), 500);
  QElapsedTimer timer;
  timer.start();
  ClickConnect();
  EXPECT_LT(timer.elapsed(), 1000) << "closing wakes the threads, it waits for no time-out";
  EXPECT_FALSE(form->lx->connect());
  EXPECT_EQ(form->btconnect->text(), QStringLiteral("打开串口"));
  EXPECT_FALSE(form->gb1->isVisible());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "DisConnected");
  // Once closed, nothing more arrives: deliver what was queued before the close, then wait.
  QCoreApplication::processEvents();
  const int faults = counter.faults;
  LongestTickGap(300);
  EXPECT_EQ(counter.faults, faults);
}

TEST_F(UnplugTest, ANewDeviceUnderTheSameNameOpensAndWorks) {
  pty->hangup();
  ProcessEventsUntil([] { return false; }, 200);
  ClickConnect();
  ASSERT_FALSE(form->lx->connect());
  // The device comes back, under a pseudo-terminal of its own; COM1 now names it.
  pty = std::make_unique<TPtyPair>();
  env.reset();
  env.emplace(1, pty->slavePath());
  ClearBoxes();
  ClickConnect();
  ASSERT_TRUE(form->lx->connect());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "Connected");

  pty->write({0xA5});
  EXPECT_TRUE(ProcessEventsUntil([&] { return form->lbrx->text() == "165 0xA5"; }, 3000))
      << form->lbrx->text().toStdString();
  TForm1Probe probe(*form);
  probe.edbtcommand(3)->setText("66");
  MouseClick(probe.btbuttons(3));
  EXPECT_EQ(pty->read(1, 3000), Bytes({66}));
}

}  // namespace
