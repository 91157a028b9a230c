// The main window's connection controls and receive display: the connect button and the two
// looks of the window, and the last received byte in lbrx and the eight bit boxes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "Lintrex.h"
#include "comnotify.h"
#include "formprobe.h"
#include "ptypair.h"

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
    int32_t& writepos = form->lx->ringwritepos();
    for (uint8_t b : bytes) {
      writepos = (writepos + 1) % TLintrex::kRingSize;
      form->lx->ringbuffer()[writepos] = b;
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

}  // namespace
