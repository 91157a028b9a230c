// Opening, configuring and closing the port, with the scripted port in place of a device.
#include <gtest/gtest.h>

#include <QMetaEnum>
#include <memory>

#include "Lintrex.h"
#include "comthread.h"
#include "comtxthread.h"
#include "fakeconnect.h"
#include "lintrex_p.h"
#include "notifyrecorder.h"
#include "qtmain.h"

namespace {
// Checks what Setconnect does to the port, the two global thread pointers and the message boxes,
// without a real device. opener_ hands out a scripted port for each open and keeps the names asked
// for, while lx_ is the component under test, owned by owner_. Tests take opener_.port before
// calling Setconnect(true), because it is the port the next open will get, and then read back what
// the open wrote to it. Boxes collect across calls, so tests empty them between steps. TearDown
// destroys the component before the last clearing, so the box of a port still open does not leak
// into the next test.
class Component : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBoxes();
    lx_ = std::make_unique<TLintrex>(&owner_);
  }
  void TearDown() override {
    lx_.reset();
    ClearBoxes();
  }
  TFakeOpener opener_;
  TNotifyRecorder owner_;
  // Also a QObject child of owner_, so it has to be destroyed first: owner_ would otherwise delete
  // it as its child and this pointer would delete it again. Declaring it last gives that order
  // too.
  std::unique_ptr<TLintrex> lx_;
};

TEST_F(Component, StartsDisconnectedWithTheFirstValueOfEverySetting) {
  EXPECT_FALSE(lx_->connect());
  EXPECT_EQ(lx_->baudrate(), TLintrex::BR2400);
  EXPECT_EQ(lx_->bytesize(), TLintrex::FOUR);
  EXPECT_EQ(lx_->parity(), TLintrex::EVEN);
  EXPECT_EQ(lx_->stopbits(), TLintrex::ONEBIT);
  EXPECT_EQ(lx_->port(), TLintrex::COM1);
  EXPECT_EQ(lx_->parent(), &owner_);
  EXPECT_EQ(kelmora::ringreadpos(*lx_), 0);
  EXPECT_EQ(kelmora::ringwritepos(*lx_), 0);
}

TEST_F(Component, SettingsArePropertiesWithNamedEnumerators) {
  const QMetaObject& meta = TLintrex::staticMetaObject;
  for (const char* name : {"connect", "baudrate", "bytesize", "parity", "stopbits", "port"}) {
    EXPECT_GE(meta.indexOfProperty(name), 0) << name;
  }
  const QMetaEnum parity = QMetaEnum::fromType<TLintrex::Enum_lx_parity>();
  // Index 2 is also the parity value that the mapping test below expects to become NOPARITY.
  EXPECT_STREQ(parity.valueToKey(2), "NONEP");
  EXPECT_TRUE(lx_->setProperty("baudrate", QVariant::fromValue(TLintrex::BR57600)));
  EXPECT_EQ(lx_->baudrate(), TLintrex::BR57600);
}

TEST_F(Component, PortNameIsCOMFollowedByPortPlusOne) {
  // Port 9 is the first with a two-digit name, and 19 is the highest that setPort takes; 20 is
  // refused in a later test.
  const std::pair<int, const char*> cases[] = {
      {0, "COM1"}, {3, "COM4"}, {9, "COM10"}, {19, "COM20"}};
  for (const auto& [port, name] : cases) {
    lx_->setPort(static_cast<TLintrex::Enum_lx_port>(port));
    lx_->Setconnect(true);
    // Without this close the next round would open nothing, since Setconnect(true) on a connected
    // component is ignored.
    lx_->Setconnect(false);
    EXPECT_EQ(opener_.names.back(), name);
    EXPECT_EQ(TakeBoxes(), Boxes({{"Connected", name}, {"DisConnected", name}}));
  }
}

TEST_F(Component, OpenConfiguresTheLineThenStartsBothThreads) {
  lx_->setBaudrate(TLintrex::BR9600);
  lx_->setBytesize(TLintrex::EIGHT);
  lx_->setParity(TLintrex::NONEP);
  auto port = opener_.port;
  TDcb driver;
  driver.fDtrControl = 1;
  driver.fRtsControl = 1;
  driver.fOutX = true;
  driver.fInX = true;
  driver.fParity = true;
  driver.XonChar = 0x21;
  driver.fOutxCtsFlow = true;
  // The port starts with flow control, parity checking, DTR and RTS switched on, so the checks
  // below prove that the open clears them instead of finding them already off. XonChar and
  // fOutxCtsFlow are there to show that the open changes the existing state and does not replace
  // it with a blank one.
  port->SetState(driver);
  lx_->Setconnect(true);
  ASSERT_TRUE(lx_->connect());
  EXPECT_NE(rxthread, nullptr);
  EXPECT_NE(txthread, nullptr);
  const TDcb dcb = port->LastState();
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  EXPECT_FALSE(dcb.fParity);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
  EXPECT_EQ(dcb.XonChar, 0x21) << "members the component does not set keep the driver's value";
  EXPECT_TRUE(dcb.fOutxCtsFlow);
  EXPECT_EQ(port->LastMask(), 0x00C1u);
  const TCommTimeouts t = port->LastTimeouts();
  EXPECT_EQ(t.ReadIntervalTimeout, 1u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 10u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
  EXPECT_EQ(TakeBoxes(), Boxes({{"Connected", "COM1"}}));
  lx_->Setconnect(false);
  EXPECT_FALSE(lx_->connect());
  EXPECT_EQ(rxthread, nullptr);
  EXPECT_EQ(txthread, nullptr);
  EXPECT_TRUE(port->Closed());
  EXPECT_EQ(TakeBoxes(), Boxes({{"DisConnected", "COM1"}}));
}

TEST_F(Component, EverySettingMapsToItsLineValue) {
  // The first four members are enumerator indexes given to the setters, the last four what the
  // port must receive. The row {3, 1, 2, 2}, for example, gives 19200 baud, 8 bits, no parity and
  // two stop bits.
  struct Case {
    int baud, size, parity, stop;
    uint32_t rate;
    uint8_t bits, parityCode, stopCode;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 2400, 4, EVENPARITY, ONESTOPBIT},
      {1, 1, 1, 1, 4800, 8, MARKPARITY, ONE5STOPBITS},
      {3, 1, 2, 2, 19200, 8, NOPARITY, TWOSTOPBITS},
      {4, 1, 3, 0, 38400, 8, ODDPARITY, ONESTOPBIT},
      {5, 1, 2, 0, 57600, 8, NOPARITY, ONESTOPBIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    lx_->setBaudrate(static_cast<TLintrex::Enum_lx_baudrate>(c.baud));
    lx_->setBytesize(static_cast<TLintrex::Enum_lx_bytesize>(c.size));
    lx_->setParity(static_cast<TLintrex::Enum_lx_parity>(c.parity));
    lx_->setStopbits(static_cast<TLintrex::Enum_lx_stopbits>(c.stop));
    // Fetched anew in each round, as every open gets a port of its own.
    auto port = opener_.port;
    lx_->Setconnect(true);
    const TDcb dcb = port->LastState();
    EXPECT_EQ(dcb.BaudRate, c.rate);
    EXPECT_EQ(dcb.ByteSize, c.bits);
    EXPECT_EQ(dcb.Parity, c.parityCode);
    EXPECT_EQ(dcb.StopBits, c.stopCode);
    lx_->Setconnect(false);
  }
}

// A value outside its enumeration never reaches the line: the setter keeps the old one, and a
// field that holds one anyway (written behind the setter) fails the open without touching
// the device, rather than opening at the rate the line had before.
TEST_F(Component, ASettingOutsideItsRangeIsRefused) {
  lx_->setBaudrate(TLintrex::BR38400);
  lx_->setBaudrate(static_cast<TLintrex::Enum_lx_baudrate>(10));
  lx_->setParity(static_cast<TLintrex::Enum_lx_parity>(-1));
  // One past the last valid port, 19.
  lx_->setPort(static_cast<TLintrex::Enum_lx_port>(20));
  EXPECT_EQ(lx_->baudrate(), TLintrex::BR38400);
  EXPECT_EQ(lx_->parity(), TLintrex::EVEN);
  EXPECT_EQ(lx_->port(), TLintrex::COM1);

  kelmora::TLintrexPrivate::of(*lx_).Fbaudrate = static_cast<TLintrex::Enum_lx_baudrate>(10);
  ClearBoxes();
  lx_->Setconnect(true);
  EXPECT_FALSE(lx_->connect());
  // The bad rate is caught before the opener is asked for a device, so no name is recorded.
  EXPECT_EQ(opener_.names.size(), 0u) << "the device was opened";
  EXPECT_EQ(TakeBoxes(), (Boxes{{"Can't open port", "COM1"}}));
  EXPECT_EQ(lx_->errorString(), "COM1: no valid baud rate");
}

TEST_F(Component, ChangingSettingsWhileConnectedWaitsForTheNextOpen) {
  auto first = opener_.port;
  lx_->Setconnect(true);
  lx_->setBaudrate(TLintrex::BR38400);
  lx_->setPort(TLintrex::COM3);
  // The setter has stored 38400 by now, but the open line still runs at the 2400 it was opened
  // with.
  EXPECT_EQ(first->LastState().BaudRate, 2400u);
  lx_->Setconnect(false);
  auto second = opener_.port;
  lx_->Setconnect(true);
  EXPECT_EQ(opener_.names.back(), "COM3");
  EXPECT_EQ(second->LastState().BaudRate, 38400u);
}

TEST_F(Component, RepeatedRequestsChangeNothing) {
  lx_->Setconnect(false);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_TRUE(opener_.names.empty());
  lx_->Setconnect(true);
  // Drops the "Connected" box of the first open, so the next check sees only what the repeated
  // request adds.
  TakeBoxes();
  lx_->Setconnect(true);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(opener_.names.size(), 1u);
  EXPECT_TRUE(lx_->connect());
}

TEST_F(Component, AFailedOpenShowsTheBoxAndStaysDisconnected) {
  opener_.FailOpens(true);
  lx_->setPort(TLintrex::COM3);
  lx_->Setconnect(true);
  EXPECT_FALSE(lx_->connect());
  EXPECT_EQ(rxthread, nullptr);
  EXPECT_EQ(txthread, nullptr);
  EXPECT_EQ(TakeBoxes(), Boxes({{"Can't open port", "COM3"}}));
  opener_.FailOpens(false);
  // A refused open must leave nothing behind that blocks a later one on the same component.
  lx_->Setconnect(true);
  EXPECT_TRUE(lx_->connect());
}

TEST_F(Component, DestroyingAConnectedComponentClosesFirst) {
  auto port = opener_.port;
  lx_->Setconnect(true);
  TakeBoxes();
  lx_.reset();
  EXPECT_TRUE(port->Closed());
  EXPECT_EQ(rxthread, nullptr);
  EXPECT_EQ(TakeBoxes(), Boxes({{"DisConnected", "COM1"}}));
  auto idle = std::make_unique<TLintrex>(&owner_);
  idle.reset();
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(Component, DestroyingTheOwnerDestroysTheComponent) {
  auto owner = std::make_unique<TNotifyRecorder>();
  auto port = opener_.port;
  // A plain pointer, because the owner deletes the component as its child. It dangles after
  // owner.reset(), so the checks that follow look only at the port and the global thread pointer.
  auto* lx = new TLintrex(owner.get());
  lx->Setconnect(true);
  owner.reset();
  EXPECT_TRUE(port->Closed());
  EXPECT_EQ(rxthread, nullptr);
}
}  // namespace
