// The line settings beyond the first ones: the faster rates, a rate of one's own, five to seven
// data bits. Every rate and size reaches the line; what the driver does not take refuses the
// open with its cause; a setter refuses what its enumeration does not hold.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "Lintrex.h"
#include "fakeconnect.h"
#include "linespeed.h"
#include "lintrex_p.h"
#include "notifyrecorder.h"
#include "ptycomponent.h"
#include "ptypair.h"
#include "qtmain.h"
#include "settingschoices.h"

namespace {

// A scripted port whose driver keeps a rate or a size of its own whatever it is given, as an
// 8250 UART keeps 9600 for a rate above its clock's.
class TStubbornPort : public TFakePort {
 public:
  TStubbornPort(uint32_t baud, uint8_t bits) : baud_(baud), bits_(bits) {}
  bool GetState(TDcb& dcb) override {
    TFakePort::GetState(dcb);
    if (baud_ != 0)
      dcb.BaudRate = baud_;
    if (bits_ != 0)
      dcb.ByteSize = bits_;
    return true;
  }

 private:
  uint32_t baud_;
  uint8_t bits_;
};

// Every listed rate and every size, as the component hands them to the driver.
struct TRate {
  TLintrex::Enum_lx_baudrate setting;
  uint32_t baud;
};
constexpr TRate kRates[] = {{TLintrex::BR2400, 2400},     {TLintrex::BR4800, 4800},
                            {TLintrex::BR9600, 9600},     {TLintrex::BR19200, 19200},
                            {TLintrex::BR38400, 38400},   {TLintrex::BR57600, 57600},
                            {TLintrex::BR115200, 115200}, {TLintrex::BR230400, 230400},
                            {TLintrex::BR460800, 460800}, {TLintrex::BR921600, 921600}};
struct TSize {
  TLintrex::Enum_lx_bytesize setting;
  uint8_t bits;
};
constexpr TSize kSizes[] = {{TLintrex::FOUR, 4},
                            {TLintrex::FIVE, 5},
                            {TLintrex::SIX, 6},
                            {TLintrex::SEVEN, 7},
                            {TLintrex::EIGHT, 8}};

class LineSettings : public ::testing::Test {
 protected:
  void SetUp() override { ClearBoxes(); }
  void TearDown() override {
    lx_.reset();
    ClearBoxes();
  }
  TFakeOpener opener_;
  TNotifyRecorder owner_;
  std::unique_ptr<TLintrex> lx_ = std::make_unique<TLintrex>(&owner_);
};

TEST_F(LineSettings, EveryRateAndSizeReachesTheScriptedLine) {
  for (const TRate& rate : kRates) {
    for (const TSize& size : kSizes) {
      SCOPED_TRACE(testing::Message() << rate.baud << " baud, " << int(size.bits) << " bits");
      lx_->setBaudrate(rate.setting);
      lx_->setBytesize(size.setting);
      auto port = opener_.port;
      lx_->Setconnect(true);
      ASSERT_TRUE(lx_->connect()) << lx_->errorString().toStdString();
      EXPECT_EQ(port->LastState().BaudRate, rate.baud);
      EXPECT_EQ(port->LastState().ByteSize, size.bits);
      lx_->Setconnect(false);
    }
  }
}

// Any rate from 50 to 4,000,000 is used as given, in place of the listed one, until a listed
// rate is chosen again; anything else is refused and the rate kept.
TEST_F(LineSettings, ARateOfItsOwnIsUsedAsGivenWithinItsRange) {
  std::mt19937 random(TestSeed());
  int changed = 0;
  QObject::connect(lx_.get(), &TLintrex::custombaudChanged, [&changed] { ++changed; });
  lx_->setBaudrate(TLintrex::BR9600);
  for (int trial = 0; trial < 200; ++trial) {
    const int before = lx_->custombaud();
    // Half within the range, half anywhere an int reaches.
    const int value = trial % 2 == 0 ? static_cast<int>(50 + random() % (4000000 - 50 + 1))
                                     : static_cast<int>(random());
    SCOPED_TRACE(value);
    changed = 0;
    lx_->setCustombaud(value);
    const bool valid = value >= 50 && value <= 4000000;
    EXPECT_EQ(lx_->custombaud(), valid ? value : before);
    EXPECT_EQ(changed, valid && value != before ? 1 : 0);
    auto port = opener_.port;
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    EXPECT_EQ(port->LastState().BaudRate, static_cast<uint32_t>(lx_->custombaud()));
    lx_->Setconnect(false);
  }
  for (int edge : {49, 4000001, -1, -50}) {
    lx_->setCustombaud(50);
    lx_->setCustombaud(edge);
    EXPECT_EQ(lx_->custombaud(), 50) << edge;
  }
  lx_->setCustombaud(4000000);
  EXPECT_EQ(lx_->custombaud(), 4000000);
  // A listed rate chosen: the rate of its own goes back to 0, and the listed one is used.
  lx_->setBaudrate(TLintrex::BR115200);
  EXPECT_EQ(lx_->custombaud(), 0);
  auto port = opener_.port;
  lx_->Setconnect(true);
  EXPECT_EQ(port->LastState().BaudRate, 115200u);
}

// Any value a program can pass, through the setter or the property: only values of the
// enumeration are stored; anything else keeps the old value and emits nothing.
TEST_F(LineSettings, SettersRefuseValuesOutsideTheirEnumeration) {
  std::mt19937 random(TestSeed());
  struct TSetting {
    const char* name;
    int last;
  };
  const TSetting settings[] = {{"baudrate", TLintrex::BR921600},
                               {"bytesize", TLintrex::SEVEN},
                               {"parity", TLintrex::ODD},
                               {"stopbits", TLintrex::TWOBITS},
                               {"port", TLintrex::kPortCount - 1}};
  for (int trial = 0; trial < 500; ++trial) {
    const TSetting& s = settings[random() % std::size(settings)];
    const int before = lx_->property(s.name).toInt();
    // Mostly near the range, where faults hide; now and then any signed byte.
    const int value = trial % 4 == 0 ? static_cast<int8_t>(random())
                                     : static_cast<int>(random() % (s.last + 4)) - 2;
    SCOPED_TRACE(testing::Message() << s.name << " = " << value);
    lx_->setProperty(s.name, value);
    const bool valid = value >= 0 && value <= s.last;
    EXPECT_EQ(lx_->property(s.name).toInt(), valid ? value : before);
  }
  // The port's bounds, whose name is the device.
  lx_->setPort(TLintrex::COM1);
  lx_->setPort(static_cast<TLintrex::Enum_lx_port>(20));
  EXPECT_EQ(lx_->portname(), "COM1");
  lx_->setPort(static_cast<TLintrex::Enum_lx_port>(19));
  EXPECT_EQ(lx_->portname(), "COM20");
}

// A driver that keeps a rate or size of its own fails the open: "Can't open port" with the
// cause beneath, the cause in errorString, the port closed again and nothing started.
TEST_F(LineSettings, WhatTheDriverDoesNotTakeFailsTheOpen) {
  struct TCase {
    uint32_t keepsBaud;
    uint8_t keepsBits;
    TLintrex::Enum_lx_baudrate baud;
    int custom;
    TLintrex::Enum_lx_bytesize size;
    const char* cause;  // empty: the open succeeds
  } cases[] = {
      {9600, 0, TLintrex::BR230400, 0, TLintrex::EIGHT,
       "COM1: 230400 baud is not supported by this device (it gave 9600)"},
      {38400, 0, TLintrex::BR9600, 250000, TLintrex::EIGHT,
       "COM1: 250000 baud is not supported by this device (it gave 38400)"},
      {0, 8, TLintrex::BR9600, 0, TLintrex::SEVEN,
       "COM1: 7 data bits are not supported by this device (it gave 8)"},
      {0, 7, TLintrex::BR9600, 0, TLintrex::FIVE,
       "COM1: 5 data bits are not supported by this device (it gave 7)"},
      // Four bits have no form on Linux: the line keeps its size, as documented.
      {0, 8, TLintrex::BR9600, 0, TLintrex::FOUR, ""},
      {9600, 8, TLintrex::BR9600, 0, TLintrex::EIGHT, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.cause);
    auto port = std::make_shared<TStubbornPort>(c.keepsBaud, c.keepsBits);
    opener_.port = port;
    lx_->setBaudrate(c.baud);
    lx_->setCustombaud(c.custom);
    lx_->setBytesize(c.size);
    ClearBoxes();
    lx_->Setconnect(true);
    if (*c.cause == '\0') {
      EXPECT_TRUE(lx_->connect());
      EXPECT_TRUE(lx_->errorString().isEmpty());
      lx_->Setconnect(false);
      continue;
    }
    EXPECT_FALSE(lx_->connect());
    EXPECT_TRUE(port->Closed()) << "the refused port stays open";
    EXPECT_EQ(lx_->errorString(), c.cause);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "Can't open port");
    EXPECT_EQ(MessageBoxes()[0].caption, "COM1");
    EXPECT_EQ(MessageBoxes()[0].informative, c.cause);
    EXPECT_FALSE(lx_->sendbyte(1)) << "a thread was started";
    // The next open on a driver that takes the settings succeeds and clears the cause.
    lx_->Setconnect(true);
    EXPECT_TRUE(lx_->connect());
    EXPECT_TRUE(lx_->errorString().isEmpty());
    lx_->Setconnect(false);
  }
}

// The component on a pseudo-terminal, which keeps any speed it is given (a listed one or one
// of its own, BOTHER) and reads it back through TCGETS2; it carries 8-bit characters only.
// The fixture sets 8 data bits and no parity.
class OnPty : public TComponentOnPty {
 protected:
  uint32_t Speed() const {
    uint32_t baud = 0;
    EXPECT_TRUE(ReadLineSpeed(pty_.slave(), baud));
    return baud;
  }
};

TEST_F(OnPty, EveryListedRateIsReadBack) {
  lx_->setBytesize(TLintrex::EIGHT);
  for (const TRate& rate : kRates) {
    SCOPED_TRACE(rate.baud);
    lx_->setBaudrate(rate.setting);
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect()) << lx_->errorString().toStdString();
    EXPECT_EQ(Speed(), rate.baud);
    lx_->Setconnect(false);
  }
}

TEST_F(OnPty, RatesOfTheirOwnAreReadBackThroughTermios2) {
  std::mt19937 random(TestSeed());
  lx_->setBytesize(TLintrex::EIGHT);
  std::vector<int> rates = {50, 250000, 31250, 74880, 4000000};
  for (int i = 0; i < 40; ++i)
    rates.push_back(static_cast<int>(50 + random() % (4000000 - 50 + 1)));
  for (const int rate : rates) {
    SCOPED_TRACE(rate);
    lx_->setCustombaud(rate);
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect()) << lx_->errorString().toStdString();
    EXPECT_EQ(Speed(), static_cast<uint32_t>(rate));
    lx_->Setconnect(false);
  }
}

// A pseudo-terminal forces 8-bit characters: 5 to 7 bits fail the open with the cause, 8
// opens, 4 keeps the line's size.
TEST_F(OnPty, SizesThePseudoTerminalDoesNotCarryFailTheOpen) {
  lx_->setBaudrate(TLintrex::BR115200);
  for (const TSize& size : kSizes) {
    SCOPED_TRACE(int(size.bits));
    lx_->setBytesize(size.setting);
    ClearBoxes();
    lx_->Setconnect(true);
    const bool carried = size.bits == 8 || size.bits == 4;
    EXPECT_EQ(lx_->connect(), carried);
    if (carried) {
      lx_->Setconnect(false);
      continue;
    }
    const std::string cause = "COM1: " + pty_.slavePath() + ": " + std::to_string(size.bits) +
                              " data bits are not supported by this device (it gave 8)";
    EXPECT_EQ(lx_->errorString().toStdString(), cause);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].informative.toStdString(), cause);
  }
  // The refused opens put the line back: a later open at 8 bits succeeds.
  lx_->setBytesize(TLintrex::EIGHT);
  lx_->Setconnect(true);
  EXPECT_TRUE(lx_->connect());
}

}  // namespace
