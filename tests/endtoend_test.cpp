// The whole program end to end: the real main window with the real serial component and the
// termios port layer (no fake anywhere) against a kelmora-devsim child process that echoes every
// byte on a pseudo-terminal named as COM1. Clicks on the window put command bytes on the line;
// the device sends each one back, so the receive display shows exactly what went out.
//
// The window is driven in-process (mouse events sent to its buttons, boxes recorded by the test
// main) rather than as the built executable under Xvfb with xdotool: there is no window manager,
// focus or timing of a virtual display to depend on, a modal box cannot hang the run, and the
// window's own state (its look, its displays) can be checked directly.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "Lintrex.h"
#include "comnotify.h"
#include "devsimprocess.h"
#include "formprobe.h"
#include "ptypair.h"

#ifndef KELMORA_DEVSIM
#error "KELMORA_DEVSIM must name the built kelmora-devsim"
#endif

namespace {

// Generous limits that only keep a broken run from hanging; a passing run is far quicker.
constexpr int kWaitMs = 8000;

// Records every receive notification the window handles: the bytes it announced and what the
// receive display showed right after the window dealt with it.
class TRxLog : public QObject {
 public:
  explicit TRxLog(TForm1& form) : form_(form) { form_.installEventFilter(this); }
  ~TRxLog() override { form_.removeEventFilter(this); }
  TRxLog(const TRxLog&) = delete;
  TRxLog& operator=(const TRxLog&) = delete;

  unsigned int bytes = 0;  // sum of the announced block lengths
  QStringList shown;       // lbrx after each notification

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != &form_ || e->type() != static_cast<QEvent::Type>(WM_COMNOTIFY))
      return false;
    const auto* notify = static_cast<TComNotifyEvent*>(e);
    if (notify->code() != NOTIFY_RXDATA)
      return false;
    bytes += notify->value();
    // Lets the window handle it now, so the display it leaves can be recorded.
    static_cast<QObject&>(form_).event(e);
    shown << form_.lbrx->text();
    return true;
  }

 private:
  TForm1& form_;
};

class EndToEndTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    ASSERT_FALSE(devicePath.empty()) << "kelmora-devsim printed no device path";
  }
  void TearDown() override {
    FormTest::TearDown();  // the window closes its port before the device goes away
    EXPECT_EQ(devsim.Terminate(kWaitMs), 0) << "kelmora-devsim did not end cleanly on SIGTERM";
  }

  int TickedBits() const {
    int bits = 0;
    for (int k = 0; k < 8; ++k) {
      if (Child<QCheckBox>(*form, QStringLiteral("cb%1").arg(k))->isChecked())
        bits |= 1 << k;
    }
    return bits;
  }
  bool ConnectedLook() const {
    return form->btconnect->text() == QStringLiteral("关闭串口") && form->gb1->isVisible() &&
           form->gb2->isVisible() && !form->btsetup->isEnabled();
  }
  bool DisconnectedLook() const {
    return form->btconnect->text() == QStringLiteral("打开串口") && !form->gb1->isVisible() &&
           !form->gb2->isVisible() && form->btsetup->isEnabled();
  }
  // Waits until the receive display shows `text`.
  bool Shows(const QString& text) {
    return ProcessEventsUntil([&] { return form->lbrx->text() == text; }, kWaitMs);
  }

  TDevsim devsim{KELMORA_DEVSIM, {"--echo", "--quiet"}};
  std::string devicePath = devsim.Path(kWaitMs);
  TComEnv env{1, devicePath};
};

TEST_F(EndToEndTest, ConnectClickPushAndToggleButtonsSeeTheEchoThenCloseSavesTheConfig) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  f.show();
  TRxLog rx(f);

  MouseClick(f.btconnect);
  ASSERT_TRUE(f.lx->connect());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "Connected");
  EXPECT_EQ(MessageBoxes()[0].caption, "COM1");
  EXPECT_TRUE(ConnectedLook());

  // A push button: Edit1 is the command of Button1.
  ASSERT_EQ(probe.edbtcommand(1), EditNo(f, 1));
  EditNo(f, 1)->setText("65");
  MouseClick(probe.btbuttons(1));
  EXPECT_EQ(f.lbtx->text(), "65");
  ASSERT_TRUE(Shows("065 0x41")) << f.lbrx->text().toStdString();
  EXPECT_EQ(TickedBits(), 0x41);  // cb0 and cb6

  // A toggle button: going down sends the up command, coming back up the down command.
  QToolButton* toggle = probe.sbbuttons(1);
  probe.edupcommand(1)->setText("0x81");  // kept at its byte value: "129"
  probe.eddowncommand(1)->setText("$7E");
  MouseClick(toggle);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(toggle->text(), "DownCaption");
  EXPECT_EQ(f.lbtx->text(), "129");
  ASSERT_TRUE(Shows("129 0x81")) << f.lbrx->text().toStdString();
  EXPECT_EQ(TickedBits(), 0x81);
  MouseClick(toggle);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(toggle->text(), "UpCaption");
  EXPECT_EQ(f.lbtx->text(), "126");
  ASSERT_TRUE(Shows("126 0x7E")) << f.lbrx->text().toStdString();
  EXPECT_EQ(TickedBits(), 0x7E);

  // Each click's byte came back once, in click order, and nothing else arrived.
  ProcessEventsUntil([] { return false; }, 300);
  EXPECT_EQ(rx.bytes, 3u);
  EXPECT_EQ(rx.shown, QStringList({"065 0x41", "129 0x81", "126 0x7E"}));
  EXPECT_TRUE(ErrorBoxes().empty());

  ClearBoxes();
  ASSERT_TRUE(f.close());
  EXPECT_FALSE(f.lx->connect());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "DisConnected");
  EXPECT_TRUE(ErrorBoxes().empty());

  // config.txt: 160 CR LF lines in file order, with the edited commands in their places.
  const QByteArray file = FileBytes(ConfigFile());
  QList<QByteArray> lines = file.split('\n');
  ASSERT_EQ(lines.size(), kConfigValueCount + 1);
  EXPECT_EQ(lines.takeLast(), "");  // the last line ends with CR LF too
  for (int k = 1; k <= kConfigValueCount; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(lines[k - 1].endsWith('\r'));
    const QByteArray value = lines[k - 1].chopped(1);
    EXPECT_FALSE(value.contains('\r'));
    switch (k) {
      case 2:  // command of push button 1
        EXPECT_EQ(value, "65");
        break;
      case 42:  // up command of toggle button 1
        EXPECT_EQ(value, "129");
        break;
      case 44:  // down command of toggle button 1
        EXPECT_EQ(value, "$7E");
        break;
      case 1:  // caption of push button 1
        EXPECT_EQ(value, "Button1");
        break;
      case 41:
        EXPECT_EQ(value, "UpCaption");
        break;
      case 43:
        EXPECT_EQ(value, "DownCaption");
        break;
      default:
        break;
    }
  }
}

// Quick clicks on many buttons, none waiting for its echo: every byte still goes out once and
// in click order, so the echoes add up to the same count and the display ends on the last one.
TEST_F(EndToEndTest, QuickClicksPutEachByteOnTheLineOnceAndInOrder) {
  TForm1& f = MakeForm();
  const TForm1Probe probe(f);
  f.show();
  MouseClick(f.btconnect);
  ASSERT_TRUE(f.lx->connect());
  TRxLog rx(f);

  const int commands[] = {0x00, 0xFF, 0x10, 0x01, 0x80, 0x7F, 0x55, 0xAA, 0x02, 0xC3};
  for (int i = 1; i <= 10; ++i)
    probe.edbtcommand(i)->setText(QString::number(commands[i - 1]));
  for (int i = 1; i <= 10; ++i)
    MouseClick(probe.btbuttons(i));
  EXPECT_EQ(f.lbtx->text(), "195");
  ASSERT_TRUE(ProcessEventsUntil([&] { return rx.bytes >= 10; }, kWaitMs)) << rx.bytes;
  ProcessEventsUntil([] { return false; }, 300);  // anything more would arrive by now
  EXPECT_EQ(rx.bytes, 10u);
  EXPECT_EQ(f.lbrx->text(), "195 0xC3");
  EXPECT_EQ(TickedBits(), 0xC3);
  // Each display is the last byte of a block, and the blocks arrive in the order sent.
  const auto display = [](int v) { return QString::asprintf("%03d 0x%02X", v, v); };
  ASSERT_FALSE(rx.shown.isEmpty());
  int next = 0;
  for (const QString& text : rx.shown) {
    while (next < 10 && display(commands[next]) != text)
      ++next;
    EXPECT_LT(next, 10) << text.toStdString() << " not sent, or out of order";
    ++next;
  }

  // Disconnecting by the button and closing leave the device usable and the look right.
  MouseClick(f.btconnect);
  EXPECT_FALSE(f.lx->connect());
  EXPECT_TRUE(DisconnectedLook());
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(ErrorBoxes().empty());
}

}  // namespace
