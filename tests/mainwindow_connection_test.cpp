// The main window's connection controls and receive display: the connect button and the two
// looks of the window, and the last received byte in lbrx and the eight bit boxes.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <cerrno>
#include <cstdio>
#include <map>
#include <random>

#include "Lintrex.h"
#include "comnotify.h"
#include "fakeconnect.h"
#include "formprobe.h"
#include "lintrex_p.h"
#include "ptypair.h"
#include "txfailurelabel.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ConnectionTest : public FormTest {
 protected:
  bool ConnectedLook() {
    const bool connected = form->btconnect->text() == QStringLiteral("关闭串口");
    EXPECT_EQ(form->btconnect->text(),
              connected ? QStringLiteral("关闭串口") : QStringLiteral("打开串口"));
    EXPECT_EQ(form->gb1->isVisible(), connected);
    EXPECT_EQ(form->gb2->isVisible(), connected);
    EXPECT_EQ(form->btsetup->isEnabled(), !connected);
    return connected;
  }
  // Puts bytes into the receive ring as the receive thread's store would, without a post.
  void Store(const Bytes& bytes) {
    int32_t& writepos = kelmora::ringwritepos(*form->lx);
    for (uint8_t b : bytes) {
      writepos = (writepos + 1) % TLintrex::kRingSize;
      kelmora::ringbuffer(*form->lx)[writepos] = b;
    }
  }
  void Notify(int code, unsigned int value = 1) {
    TComNotifyEvent event(code, value);
    QCoreApplication::sendEvent(form.get(), &event);
  }
  int TickedBits() {
    int bits = 0;
    for (int k = 0; k < 8; ++k) {
      auto* box = Child<QCheckBox>(*form, QStringLiteral("cb%1").arg(k));
      if (box->isChecked())
        bits |= 1 << k;
    }
    return bits;
  }

  TPtyPair pty;
  TComEnv env{1, pty.slavePath()};
};

TEST_F(ConnectionTest, ConnectButtonSwitchesTheLookAfterTheBox) {
  TForm1& f = MakeForm();
  f.show();
  std::vector<bool> connectedLookAtBox;
  auto previous = TApplication::SetMessageBoxHook([&](const QString& text, const QString& caption) {
    MessageBoxes().push_back({text, caption});
    connectedLookAtBox.push_back(f.btconnect->text() == QStringLiteral("关闭串口") ||
                                 f.gb1->isVisible() || !f.btsetup->isEnabled());
  });
  f.btconnect->click();
  EXPECT_TRUE(f.lx->connect());
  EXPECT_TRUE(ConnectedLook());
  f.btconnect->click();
  EXPECT_FALSE(f.lx->connect());
  EXPECT_FALSE(ConnectedLook());
  TApplication::SetMessageBoxHook(previous);
  ASSERT_EQ(MessageBoxes().size(), 2u);
  EXPECT_EQ(MessageBoxes()[0].text, "Connected");
  EXPECT_EQ(MessageBoxes()[0].caption, "COM1");
  EXPECT_EQ(MessageBoxes()[1].text, "DisConnected");
  // Each box comes while the window still shows the look of before.
  EXPECT_EQ(connectedLookAtBox, std::vector<bool>({false, true}));
}

TEST_F(ConnectionTest, FailedOpenKeepsTheDisconnectedLook) {
  TComEnv missing(1, dir.filePath("no-such-device").toStdString());
  TForm1& f = MakeForm();
  f.show();
  f.btconnect->click();
  EXPECT_FALSE(f.lx->connect());
  EXPECT_FALSE(ConnectedLook());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "Can't open port");
  EXPECT_EQ(MessageBoxes()[0].caption, "COM1");
}

TEST_F(ConnectionTest, ReceivedByteShowsInLbrxAndTheBits) {
  TForm1& f = MakeForm();
  f.show();
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  pty.write({0x41});
  EXPECT_TRUE(ProcessEventsUntil([&] { return f.lbrx->text() == "065 0x41"; }, 3000))
      << f.lbrx->text().toStdString();
  EXPECT_EQ(TickedBits(), 0x41);
}

TEST_F(ConnectionTest, OnlyTheLastByteOfABlockIsShown) {
  TForm1& f = MakeForm();
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  const struct {
    Bytes block;
    const char* shown;
  } cases[] = {
      {{1, 2, 3}, "003 0x03"}, {{65}, "065 0x41"},      {{0}, "000 0x00"},
      {{255}, "255 0xFF"},     {{7, 0x80}, "128 0x80"},
  };
  for (const auto& c : cases) {
    Store(c.block);
    Notify(NOTIFY_RXDATA, static_cast<unsigned>(c.block.size()));
    EXPECT_EQ(f.lbrx->text(), c.shown);
    EXPECT_EQ(TickedBits(), c.block.back()) << c.shown;
  }
  // A box ticked by hand is set again by the next byte.
  f.cb3->setChecked(true);
  Store({0x01});
  Notify(NOTIFY_RXDATA);
  EXPECT_EQ(TickedBits(), 0x01);
}

TEST_F(ConnectionTest, OtherNotificationsAndEmptyOrClosedRingsChangeNothing) {
  TForm1& f = MakeForm();
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  Store({0x41});
  const int codes[] = {
      NOTIFY_RXFAULT, NOTIFY_COMEVENT, NOTIFY_COMERROR, NOTIFY_TXCOUNT, NOTIFY_TXSTATUS, 0, 7};
  for (const int code : codes) {
    Notify(code);
    EXPECT_EQ(f.lbrx->text(), "0") << code;
    EXPECT_EQ(TickedBits(), 0) << code;
  }
  Notify(NOTIFY_RXDATA);
  EXPECT_EQ(f.lbrx->text(), "065 0x41");
  Notify(NOTIFY_RXDATA);  // nothing pending any more
  EXPECT_EQ(f.lbrx->text(), "065 0x41");

  // Closed: the display keeps its last value, and still keeps it after a reopen.
  f.btconnect->click();
  ASSERT_FALSE(f.lx->connect());
  Store({0x02});
  Notify(NOTIFY_RXDATA);
  EXPECT_EQ(f.lbrx->text(), "065 0x41");
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  EXPECT_EQ(f.lbrx->text(), "065 0x41");
  EXPECT_EQ(TickedBits(), 0x41);
}

// ---- The bit boxes only show --------------------------------------------------------------

// A click, Space, the focus chain and an assistive technology's action all leave the boxes as
// the last byte set them; they look like enabled check boxes and say which bit they show.
TEST_F(ConnectionTest, BitBoxesShowAndTakeNoInput) {
  TForm1& f = MakeForm();
  ASSERT_TRUE(ShowActive(f));
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  Store({0x81});
  Notify(NOTIFY_RXDATA);
  ASSERT_EQ(TickedBits(), 0x81);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    auto* box = Child<QCheckBox>(f, QStringLiteral("cb%1").arg(k));
    EXPECT_TRUE(box->isEnabled()) << "looks as an enabled box";
    EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
    MouseClick(box);
    box->click();
    box->animateClick();
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Select}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral(" "));
      QApplication::sendEvent(box, &press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QStringLiteral(" "));
      QApplication::sendEvent(box, &release);
    }
    QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Bit %1").arg(k));
    EXPECT_TRUE(accessible->text(QAccessible::Description).contains("last byte received"));
    EXPECT_EQ(accessible->state().checked, k == 0 || k == 7);
    EXPECT_TRUE(accessible->state().readOnly);
    if (QAccessibleActionInterface* const actions = accessible->actionInterface()) {
      EXPECT_EQ(actions->actionNames(), QStringList());
      actions->doAction(QAccessibleActionInterface::toggleAction());
      actions->doAction(QAccessibleActionInterface::pressAction());
    }
    ProcessEventsUntil([] { return false; }, 200);  // animateClick's release
    EXPECT_EQ(TickedBits(), 0x81);
  }
  // Tab goes round the window without ever stopping on a box.
  f.btconnect->setFocus();
  for (int step = 0; step < 120; ++step) {
    QWidget* const focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(qobject_cast<QCheckBox*>(focus), nullptr) << focus->objectName().toStdString();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focus, &tab);
  }
}

// ---- A failed send shows on the window ----------------------------------------------------

struct TWriteOutcome {
  const char* what;
  TFakePort::WriteStep step;
  const char* shown;  // empty: the send went out
};

const TWriteOutcome kWriteOutcomes[] = {
    {"done at once", {TIoStart::Completed, 1}, ""},
    {"done later", {TIoStart::Pending, 1, TWriteWait::Completed}, ""},
    {"unplugged",
     {TIoStart::Failed, 0, TWriteWait::Completed, false, EIO},
     "Send failed: Input/output error (the device stopped answering or was unplugged)"},
    {"gone",
     {TIoStart::Failed, 0, TWriteWait::Completed, false, ENXIO},
     "Send failed: No such device or address (the device is gone; is the adapter plugged in?)"},
    {"wait failed",
     {TIoStart::Pending, 0, TWriteWait::Failed, false, EIO},
     "Send failed: Input/output error (the device stopped answering or was unplugged)"},
    {"timed out",
     {TIoStart::Pending, 0, TWriteWait::Timeout},
     "Send failed: the write did not end within 1000 ms"},
    {"nothing written",
     {TIoStart::Pending, 0, TWriteWait::Completed},
     "Send failed: nothing was written"},
};

class TxFailureTest : public ConnectionTest {
 protected:
  // Every control's place, to see that the failure's text moves none of them.
  std::map<QString, QRect> Places(const TForm1& f) {
    std::map<QString, QRect> places;
    for (const QWidget* w : f.findChildren<QWidget*>()) {
      if (w->isVisible() && w != f.lbtxerror && !w->objectName().isEmpty())
        places[w->objectName()] = QRect(w->mapTo(&f, QPoint(0, 0)), w->size());
    }
    return places;
  }
  TFakeOpener opener;
};

// Random runs of clicks, each write ending in one of the outcomes: after each, the window shows
// the failure of the last send exactly when it failed, and why; "Tx" keeps the value clicked;
// no box comes up, no control moves; opening the port again clears it.
TEST_F(TxFailureTest, TheLastSendsFailureShowsUntilASendSucceedsOrThePortOpens) {
  TForm1& f = MakeForm();
  ASSERT_TRUE(ShowActive(f));
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  ClearBoxes();
  auto* button = Child<QPushButton>(f, QStringLiteral("Button1"));
  const std::map<QString, QRect> places = Places(f);
  const unsigned seed = qEnvironmentVariableIsSet("KELMORA_SEED")
                            ? qEnvironmentVariableIntValue("KELMORA_SEED")
                            : std::random_device{}();
  std::printf("seed %u (KELMORA_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  size_t writes = 0;
  for (int click = 0; click < 120; ++click) {
    if (random() % 16 == 0) {  // close and open again
      f.btconnect->click();
      f.btconnect->click();
      ASSERT_TRUE(f.lx->connect());
      EXPECT_EQ(f.lbtxerror->Failure(), "") << "a new connection starts clean";
      EXPECT_FALSE(f.lbtxerror->isVisible());
      writes = 0;
    }
    const TWriteOutcome& outcome = kWriteOutcomes[random() % std::size(kWriteOutcomes)];
    SCOPED_TRACE(outcome.what);
    const auto port = opener.opened.back();
    port->ScriptWrite(outcome.step);
    button->click();
    ++writes;
    ASSERT_TRUE(ProcessEventsUntil([&] { return port->Writes().size() == writes; }, 5000));
    EXPECT_TRUE(ProcessEventsUntil(
        [&] { return f.lbtxerror->Failure() == QString::fromUtf8(outcome.shown); }, 5000))
        << "shows '" << f.lbtxerror->Failure().toStdString() << "'";
    // Whole in the tooltip and to a screen reader; on the window as much as fits.
    EXPECT_EQ(f.lbtxerror->toolTip(), f.lbtxerror->Failure());
    EXPECT_EQ(f.lbtxerror->accessibleName(), f.lbtxerror->Failure());
    EXPECT_EQ(f.lbtxerror->isVisible(), *outcome.shown != '\0');
    if (*outcome.shown != '\0') {
      EXPECT_TRUE(f.lbtxerror->text().startsWith("Send failed: ")) << "shows the failure";
      EXPECT_GT(f.lbtxerror->width(), 200) << "with room for its cause";
    }
    EXPECT_EQ(f.lbtx->text(), "1");
    if (HasFailure())
      break;
  }
  EXPECT_TRUE(MessageBoxes().empty() || MessageBoxes().size() % 2 == 0);  // only the reopens'
  EXPECT_TRUE(ErrorBoxes().empty());
  EXPECT_EQ(Places(f), places) << "no control moved";
}

}  // namespace
