// Setconnect called again from inside the event loop of its own "Connected" or "DisConnected"
// box, as a queued call or a session logout closing every window does it. Each box here runs
// a real nested event loop.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <memory>
#include <vector>

#include "Lintrex.h"
#include "application.h"
#include "comthread.h"
#include "comtxthread.h"
#include "fakeconnect.h"
#include "notifyrecorder.h"
#include "qtmain.h"

namespace {
// Every box records itself and runs a nested event loop until a posted quit. The first box
// with the armed text also gets the armed Setconnect calls posted into its loop, run one
// after the other before it quits.
class NestedBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBoxes();
    lx_ = std::make_unique<TLintrex>(&owner_);
    recorder_ = TApplication::SetMessageBoxHook(
        [this](const QString& text, const QString& caption) { Box(text, caption); });
  }
  void TearDown() override {
    lx_.reset();
    TApplication::SetMessageBoxHook(recorder_);
    ClearBoxes();
  }

  void Arm(const QString& box, std::vector<bool> calls) {
    armedBox_ = box;
    armedCalls_ = std::move(calls);
  }

  void Box(const QString& text, const QString& caption) {
    recorder_(text, caption);
    QEventLoop loop;
    if (!armedCalls_.empty() && text == armedBox_) {
      std::vector<bool> calls = std::exchange(armedCalls_, {});
      QMetaObject::invokeMethod(
          &loop,
          [this, calls, &loop] {
            for (bool value : calls)
              lx_->Setconnect(value);
            nestedRx_ = rxthread;
            nestedTx_ = txthread;
            loop.quit();
          },
          Qt::QueuedConnection);
    } else {
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    loop.exec();
  }

  TFakeOpener opener_;
  TNotifyRecorder owner_;
  std::unique_ptr<TLintrex> lx_;
  TApplication::BoxHook recorder_;
  QString armedBox_;
  std::vector<bool> armedCalls_;
  Tlintrexthread* nestedRx_ = nullptr;
  TlintrexTxthread* nestedTx_ = nullptr;
};

struct Case {
  const char* name;
  bool outer;                // the call whose box is interrupted
  const char* box;           // the box that runs the nested calls
  std::vector<bool> nested;  // Setconnect values called from its event loop
  bool connectedAfter;
  Boxes boxes;
};

const Case kCases[] = {
    {"close while Connected is up",
     true,
     "Connected",
     {false},
     false,
     {{"Connected", "COM1"}, {"DisConnected", "COM1"}}},
    {"close and open again while Connected is up",
     true,
     "Connected",
     {false, true},
     true,
     {{"Connected", "COM1"}, {"DisConnected", "COM1"}, {"Connected", "COM1"}}},
    {"open again while Connected is up", true, "Connected", {true}, true, {{"Connected", "COM1"}}},
    {"open while DisConnected is up",
     false,
     "DisConnected",
     {true},
     true,
     {{"DisConnected", "COM1"}, {"Connected", "COM1"}}},
    {"open and close again while DisConnected is up",
     false,
     "DisConnected",
     {true, false},
     false,
     {{"DisConnected", "COM1"}, {"Connected", "COM1"}, {"DisConnected", "COM1"}}},
    {"close again while DisConnected is up",
     false,
     "DisConnected",
     {false},
     false,
     {{"DisConnected", "COM1"}}},
};

TEST_F(NestedBoxes, TheOuterSetconnectActsOnlyOnTheStateItStillFinds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.outer) {
      lx_->Setconnect(true);
      ASSERT_TRUE(lx_->connect());
      ClearBoxes();
    }
    nestedRx_ = nullptr;
    nestedTx_ = nullptr;
    Arm(c.box, c.nested);
    lx_->Setconnect(c.outer);
    EXPECT_TRUE(armedCalls_.empty()) << "the nested calls ran";
    EXPECT_EQ(TakeBoxes(), c.boxes);
    ASSERT_EQ(lx_->connect(), c.connectedAfter);

    // Exactly one pair of threads runs, on the last port opened, and only while connected;
    // every other port is closed.
    const auto& ports = opener_.opened;
    for (size_t i = 0; i + 1 < ports.size(); ++i)
      EXPECT_TRUE(ports[i]->Closed()) << "port " << i;
    if (c.connectedAfter) {
      ASSERT_NE(rxthread, nullptr);
      ASSERT_NE(txthread, nullptr);
      if (nestedRx_ != nullptr) {
        EXPECT_EQ(rxthread, nestedRx_) << "the outer call started no second receive thread";
        EXPECT_EQ(txthread, nestedTx_) << "the outer call started no second transmit thread";
      }
      const auto current = ports.back();
      EXPECT_FALSE(current->Closed());
      EXPECT_TRUE(ProcessEventsUntil([&] { return current->WaitingForEvent(); }, 5000))
          << "the receive thread waits on the open port";
      EXPECT_TRUE(lx_->sendbyte(0x5A));
      EXPECT_TRUE(ProcessEventsUntil([&] { return !current->Writes().empty(); }, 5000))
          << "the transmit thread writes to the open port";
      lx_->Setconnect(false);
      EXPECT_TRUE(current->Closed());
    } else {
      EXPECT_EQ(rxthread, nullptr);
      EXPECT_EQ(txthread, nullptr);
      if (!ports.empty()) {
        EXPECT_TRUE(ports.back()->Closed());
      }
    }
    ClearBoxes();

    // The component is as good as new: a plain open and close still work.
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    ASSERT_NE(rxthread, nullptr);
    lx_->Setconnect(false);
    EXPECT_FALSE(lx_->connect());
    EXPECT_TRUE(opener_.opened.back()->Closed());
    EXPECT_EQ(TakeBoxes(), Boxes({{"Connected", "COM1"}, {"DisConnected", "COM1"}}));
  }
}
}  // namespace
