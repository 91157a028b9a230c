// A component on a pseudo-terminal: "COM1" is the slave, the test holds the master as the
// device at the other end. Set to 57600 baud, 8 data bits, no parity, with an owner window that
// records every notification.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Lintrex.h"
#include "notifyrecorder.h"
#include "ptypair.h"
#include "qtmain.h"

class TComponentOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBoxes();
    lx_ = std::make_unique<TLintrex>(&owner_);
    lx_->setBaudrate(TLintrex::BR57600);
    lx_->setBytesize(TLintrex::EIGHT);
    lx_->setParity(TLintrex::NONEP);
  }
  void TearDown() override {
    lx_.reset();
    ClearBoxes();
  }

  TPtyPair pty_;
  TComEnv env_{1, pty_.slavePath()};
  TNotifyRecorder owner_;
  std::unique_ptr<TLintrex> lx_;
};
