// The component's face for Qt programs: its signals, each emitted once per notification with
// the notification's values while the owner window still gets every notification; the NOTIFY
// signals of its properties; errorString; the property that turns its boxes off; and the
// private data that keeps the public classes' layout fixed. Random trials print their seed;
// KELMORA_SEED replays one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QMetaProperty>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Lintrex.h"
#include "application.h"
#include "comnotify.h"
#include "fakeconnect.h"
#include "lintrexholder.h"
#include "lintrexnotify.h"
#include "notifyrecorder.h"
#include "ptycomponent.h"
#include "ptypair.h"
#include "qtmain.h"
#include "seed.h"
#include "signallog.h"

// A new field goes behind the private pointer, never into the public classes.
static_assert(sizeof(TLintrex) == sizeof(QObject) + sizeof(void*));
static_assert(sizeof(TLintrexHolder) == sizeof(QWidget) + sizeof(void*));

namespace {

// Puts the box hook back when the test ends, also when an assertion ends it early.
class TBoxHookScope {
 public:
  explicit TBoxHookScope(TApplication::BoxHook hook)
      : previous_(TApplication::SetMessageBoxHook(std::move(hook))) {}
  ~TBoxHookScope() { TApplication::SetMessageBoxHook(std::move(previous_)); }

 private:
  TApplication::BoxHook previous_;
};

// The signals one notification gives, as the log writes them.
std::vector<std::string> SignalsOf(int code, unsigned int value) {
  switch (code) {
    case NOTIFY_RXDATA:
      return {"readyRead"};
    case NOTIFY_RXFAULT:
    case NOTIFY_COMEVENT:
    case NOTIFY_COMERROR:
      return {"lineFault " + std::to_string(code) + " " + std::to_string(value)};
    case NOTIFY_TXCOUNT:
      if (value == 0)
        return {};
      return {"bytesWritten " + std::to_string(value)};
    case NOTIFY_TXSTATUS: {
      // With no failure kept by the transmit thread, the words come from the status alone.
      const char* why = value == TXSTATUS_PENDING_NOTHING_WRITTEN ? "nothing was written"
                        : value == TXSTATUS_TIMED_OUT ? "the write did not end within 1000 ms"
                                                      : "the write failed";
      if (value == TXSTATUS_COMPLETED_AT_ONCE)
        return {};
      return {"writeFailed " + std::to_string(value) + " " + why};
    }
    default:
      return {};
  }
}

class OnPty : public TComponentOnPty {};

// Random streams cut into random chunks at random moments: a program that answers each
// readyRead with readall gets exactly the bytes sent, in order, and one readyRead for each
// NOTIFY_RXDATA the owner window got.
TEST_F(OnPty, ReadyReadWithReadallGivesExactlyTheBytesSent) {
  std::mt19937_64 random(Seed("random chunked streams"));
  const auto draw = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  TSignalLog<TLintrex> emitted(lx_.get());
  std::vector<uint8_t> got;
  QObject::connect(lx_.get(), &TLintrex::readyRead, [&] {
    const QByteArray bytes = lx_->readall();
    got.insert(got.end(), bytes.begin(), bytes.end());
  });
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    owner_.notes.clear();
    emitted.log.clear();
    got.clear();
    std::vector<uint8_t> sent;
    const int chunks = draw(1, 20);
    for (int c = 0; c < chunks; ++c) {
      std::vector<uint8_t> chunk(static_cast<size_t>(draw(1, 300)));
      for (uint8_t& byte : chunk)
        byte = static_cast<uint8_t>(draw(0, 255));
      ASSERT_EQ(write(pty_.master(), chunk.data(), chunk.size()),
                static_cast<ssize_t>(chunk.size()));
      sent.insert(sent.end(), chunk.begin(), chunk.end());
      // Sometimes the loop runs between chunks, sometimes several pile up in the driver.
      if (draw(0, 1) == 0)
        ProcessEventsUntil([&] { return got.size() == sent.size(); }, draw(0, 20));
    }
    EXPECT_TRUE(ProcessEventsUntil([&] { return got.size() >= sent.size(); }, 5000));
    owner_.Settle(20);
    EXPECT_EQ(got, sent) << got.size() << " of " << sent.size() << " bytes";
    // A burst may find 1024 bytes queued (RXFAULT_QUEUE_FULL), which loses nothing; a ring
    // overflow would.
    size_t rxdata = 0;
    std::vector<std::string> expected;
    for (const auto& [code, value] : owner_.notes) {
      EXPECT_FALSE(code == NOTIFY_RXFAULT && value == RXFAULT_RING_OVERFLOW);
      rxdata += code == NOTIFY_RXDATA ? 1 : 0;
      for (const std::string& entry : SignalsOf(code, value))
        expected.push_back(entry);
    }
    EXPECT_GT(rxdata, 0u);
    EXPECT_EQ(emitted.log, expected);
    lx_->Setconnect(false);
    // The close's own notifications (the receive thread's wait ends) belong to this trial.
    owner_.Settle(20);
  }
}

// Every notification code and value, in random order: each gives its signal once, with its
// values, before the owner window gets it; the owner window still gets every one.
TEST_F(OnPty, EachNotificationGivesItsSignalOnceAndStillReachesTheOwner) {
  std::mt19937 random(static_cast<unsigned>(Seed("random notifications")));
  lx_->Setconnect(true);
  ASSERT_TRUE(lx_->connect());
  owner_.notes.clear();
  TSignalLog<TLintrex> emitted(lx_.get());
  std::vector<TNotifyRecorder::Note> posted;
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    const int code = static_cast<int>(random() % 8);  // 0 and 7: codes no one knows
    const unsigned int value =
        code == NOTIFY_TXSTATUS ? 1 + random() % 5 : static_cast<unsigned>(random() % 3 * 300);
    posted.push_back({code, value});
    for (const std::string& s : SignalsOf(code, value))
      expected.push_back(s);
    PostComNotify(&owner_, code, value);
  }
  ASSERT_TRUE(owner_.WaitFor(posted.size(), 5000));
  owner_.Settle(20);
  EXPECT_EQ(owner_.notes, posted);
  EXPECT_EQ(emitted.log, expected);
  lx_->Setconnect(false);
}

// A component that is not the one connected gives no signal for the connected one's
// notifications, even with the same owner window.
TEST_F(OnPty, OnlyTheComponentWhoseThreadsPostGivesSignals) {
  TLintrex idle(&owner_);
  TSignalLog<TLintrex> idlesignals(&idle);
  lx_->Setconnect(true);
  ASSERT_TRUE(lx_->connect());
  TSignalLog<TLintrex> emitted(lx_.get());
  PostComNotify(&owner_, NOTIFY_RXDATA, 1);
  PostComNotify(&owner_, NOTIFY_COMERROR, CE_FRAME);
  ASSERT_TRUE(owner_.WaitFor(2));
  EXPECT_EQ(emitted.log, (std::vector<std::string>{"readyRead", "lineFault 4 8"}));
  EXPECT_TRUE(idlesignals.log.empty());
  lx_->Setconnect(false);
}

// Real writes on the scripted port: one that went out gives bytesWritten with its count; one
// that failed gives writeFailed with its status and the reason txerror gives, also when the
// notification arrives after the close.
TEST(Writes, GiveBytesWrittenOrWriteFailedWithTheReason) {
  ClearBoxes();
  TFakeOpener opener;
  TNotifyRecorder owner;
  TLintrex lx(&owner);
  lx.Setconnect(true);
  ASSERT_TRUE(lx.connect());
  TSignalLog<TLintrex> emitted(&lx);
  // The send side's signals only: the receive thread's wait on the scripted port ends in a
  // fault when the port closes.
  const auto sent = [&emitted] {
    std::vector<std::string> log;
    for (const std::string& entry : emitted.log) {
      if (entry.rfind("lineFault", 0) != 0)
        log.push_back(entry);
    }
    return log;
  };
  const auto port = opener.opened.back();
  const unsigned char block[] = {1, 2, 3};

  port->ScriptWrite({TIoStart::Completed, 3});
  ASSERT_TRUE(lx.sendcmd(block, 3));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !emitted.log.empty(); }, 5000));
  owner.Settle(20);
  EXPECT_EQ(sent(), std::vector<std::string>{"bytesWritten 3"});

  emitted.log.clear();
  port->ScriptWrite({TIoStart::Failed, 0, TWriteWait::Completed, false, EIO});
  ASSERT_TRUE(lx.sendbyte(9));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !emitted.log.empty(); }, 5000));
  owner.Settle(20);
  const std::string reason = "Input/output error (the device stopped answering or was unplugged)";
  EXPECT_EQ(lx.txerror().toStdString(), reason);
  EXPECT_EQ(sent(), std::vector<std::string>{"writeFailed 4 " + reason});

  // The close comes before the failure's notification is delivered.
  emitted.log.clear();
  port->ScriptWrite({TIoStart::Pending, 0, TWriteWait::Failed, false, ENXIO});
  ASSERT_TRUE(lx.sendbyte(7));
  lx.Setconnect(false);
  owner.Settle(50);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"disconnected",
                                      "writeFailed 3 No such device or address (the device is "
                                      "gone; is the adapter plugged in?)"}));
}

// Random Setconnect sequences of two components, a refused open among them, with the boxes on
// or off and the box's loop sometimes closing the port again: connectedChanged comes only on
// a real change, alternates, and always ends at what connect() says.
TEST_F(OnPty, ConnectedChangedComesExactlyOnRealChanges) {
  std::mt19937 random(static_cast<unsigned>(Seed("random Setconnect sequences")));
  TLintrex other(&owner_);
  TSignalLog<TLintrex> mine(lx_.get());
  TSignalLog<TLintrex> theirs(&other);
  bool closeinbox = false;
  const TBoxHookScope hook([&](const QString& text, const QString& caption) {
    MessageBoxes().push_back({text, caption});
    if (closeinbox && text == QStringLiteral("Connected")) {
      lx_->Setconnect(false);
      other.Setconnect(false);
    }
  });
  bool reportedmine = false;
  bool reportedtheirs = false;
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    TLintrex& target = random() % 2 == 0 ? *lx_ : other;
    const bool value = random() % 3 != 0;
    closeinbox = random() % 6 == 0;
    target.setMessageBoxes(random() % 2 == 0);
    const size_t minebefore = mine.log.size();
    const size_t theirsbefore = theirs.log.size();
    const bool minewas = lx_->connect();
    const bool theirswas = other.connect();
    testing::internal::CaptureStderr();
    target.Setconnect(value);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(lx_->connect() && other.connect());
    for (auto [log, before, was, now, reported] :
         {std::tuple{&mine.log, minebefore, minewas, lx_->connect(), &reportedmine},
          std::tuple{&theirs.log, theirsbefore, theirswas, other.connect(), &reportedtheirs}}) {
      ASSERT_LE(log->size(), before + 1);
      if (was == now) {
        EXPECT_EQ(log->size(), before) << "a signal without a change";
      } else {
        ASSERT_EQ(log->size(), before + 1) << "a change without a signal";
        EXPECT_EQ(log->back(), now ? "connected" : "disconnected");
      }
      *reported = now;
    }
  }
  // Each log alternates, from the first open on.
  for (const auto* log : {&mine.log, &theirs.log}) {
    for (size_t i = 0; i < log->size(); ++i)
      EXPECT_EQ((*log)[i], i % 2 == 0 ? "connected" : "disconnected") << i;
  }
  EXPECT_EQ(reportedmine, lx_->connect());
  EXPECT_EQ(reportedtheirs, other.connect());
  closeinbox = false;
  lx_->Setconnect(false);
  other.Setconnect(false);
}

// Every property of both classes has a NOTIFY signal, and a random run of writes (through the
// setters and through the property system) gives the signal exactly when the value changes,
// with the new value.
TEST(Properties, NotifyOnlyOnRealChanges) {
  std::mt19937 random(static_cast<unsigned>(Seed("random property writes")));
  TNotifyRecorder owner;
  TLintrexHolder holder(&owner);
  TLintrex& lx = *holder.lintrex();
  for (const QMetaObject* meta : {&TLintrex::staticMetaObject, &TLintrexHolder::staticMetaObject}) {
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
      EXPECT_TRUE(meta->property(i).hasNotifySignal()) << meta->property(i).name();
  }
  // The typed signals, connected one by one: the value each carried.
  int counts[2][6] = {};
  int values[2][6] = {};
  const auto note = [&](int side, int which) {
    return [&, side, which](auto value) {
      ++counts[side][which];
      values[side][which] = static_cast<int>(value);
    };
  };
  QObject::connect(&lx, &TLintrex::baudrateChanged, note(0, 0));
  QObject::connect(&lx, &TLintrex::bytesizeChanged, note(0, 1));
  QObject::connect(&lx, &TLintrex::parityChanged, note(0, 2));
  QObject::connect(&lx, &TLintrex::stopbitsChanged, note(0, 3));
  QObject::connect(&lx, &TLintrex::portChanged, note(0, 4));
  QObject::connect(&lx, &TLintrex::messageBoxesChanged, note(0, 5));
  QObject::connect(&holder, &TLintrexHolder::baudrateChanged, note(1, 0));
  QObject::connect(&holder, &TLintrexHolder::bytesizeChanged, note(1, 1));
  QObject::connect(&holder, &TLintrexHolder::parityChanged, note(1, 2));
  QObject::connect(&holder, &TLintrexHolder::stopbitsChanged, note(1, 3));
  QObject::connect(&holder, &TLintrexHolder::portChanged, note(1, 4));
  QObject::connect(&holder, &TLintrexHolder::messageBoxesChanged, note(1, 5));
  const char* names[6] = {"baudrate", "bytesize", "parity", "stopbits", "port", "messageBoxes"};
  const int ranges[6] = {6, 2, 4, 3, 4, 2};
  int current[6] = {0, 0, 0, 0, 0, 1};
  for (int step = 0; step < 600; ++step) {
    const int which = static_cast<int>(random() % 6);
    const int value = static_cast<int>(random() % ranges[which]);
    const int before[2] = {counts[0][which], counts[1][which]};
    switch (random() % 3) {
      case 0:  // the component's setter
        switch (which) {
          case 0:
            lx.setBaudrate(static_cast<TLintrex::Enum_lx_baudrate>(value));
            break;
          case 1:
            lx.setBytesize(static_cast<TLintrex::Enum_lx_bytesize>(value));
            break;
          case 2:
            lx.setParity(static_cast<TLintrex::Enum_lx_parity>(value));
            break;
          case 3:
            lx.setStopbits(static_cast<TLintrex::Enum_lx_stopbits>(value));
            break;
          case 4:
            lx.setPort(static_cast<TLintrex::Enum_lx_port>(value));
            break;
          default:
            lx.setMessageBoxes(value != 0);
            break;
        }
        break;
      case 1:  // the component's property, as a form loader writes it
        ASSERT_TRUE(
            lx.setProperty(names[which], which == 5 ? QVariant(value != 0) : QVariant(value)));
        break;
      default:  // the holder's property
        ASSERT_TRUE(
            holder.setProperty(names[which], which == 5 ? QVariant(value != 0) : QVariant(value)));
        break;
    }
    const bool changed = value != current[which];
    current[which] = value;
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(counts[side][which], before[side] + (changed ? 1 : 0))
          << names[which] << " step " << step << " side " << side;
      if (changed) {
        EXPECT_EQ(values[side][which], value) << names[which];
      }
    }
    EXPECT_EQ(lx.property(names[which]).toInt(), value);
  }
}

// errorString holds the cause of the last refused open, the very line printed on standard
// error, for each cause; a good open empties it.
TEST_F(OnPty, ErrorStringSaysWhyTheLastOpenWasRefused) {
  EXPECT_TRUE(lx_->errorString().isEmpty());
  struct TCause {
    const char* what;
    std::function<void(std::function<void()>)> around;  // sets the cause up around the open
    const char* contains;
  };
  TComEnv missing(3, "/nonexistent/ttyKELMORA");
  const TCause causes[] = {
      {"another component connected",
       [&](const std::function<void()>& open) {
         TLintrex first(&owner_);
         first.Setconnect(true);
         ASSERT_TRUE(first.connect());
         open();
         first.Setconnect(false);
       },
       "COM1"},
      {"no device",
       [&](const std::function<void()>& open) {
         lx_->setPort(TLintrex::COM3);
         open();
         lx_->setPort(TLintrex::COM1);
       },
       "No such file or directory"},
      {"a device another program holds",
       [&](const std::function<void()>& open) {
         const int held = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
         ASSERT_GE(held, 0);
         ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
         open();
         close(held);
       },
       "held by another program"},
  };
  for (const TCause& cause : causes) {
    SCOPED_TRACE(cause.what);
    std::string printed;
    cause.around([&] {
      testing::internal::CaptureStderr();
      lx_->Setconnect(true);
      printed = testing::internal::GetCapturedStderr();
    });
    EXPECT_FALSE(lx_->connect());
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(lx_->errorString().toStdString() + "\n", printed);
    EXPECT_NE(printed.find(cause.contains), std::string::npos) << printed;
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    EXPECT_TRUE(lx_->errorString().isEmpty()) << "a good open empties it";
    lx_->Setconnect(false);
    EXPECT_TRUE(lx_->errorString().isEmpty()) << "and a close leaves it empty";
  }
}

// With messageBoxes off, no open, close or refusal reaches the box at all, on the component or
// through the holder; the application's unattended state still sends them to standard error
// while they are on.
TEST_F(OnPty, WithBoxesOffTheBoxIsNeverCalled) {
  EXPECT_TRUE(lx_->messageBoxes()) << "on by default";
  int calls = 0;
  std::optional<TBoxHookScope> hook(std::in_place,
                                    [&](const QString&, const QString&) { ++calls; });
  TLintrexHolder holder(&owner_);
  EXPECT_TRUE(holder.messageBoxes());
  holder.setMessageBoxes(false);
  lx_->setMessageBoxes(false);
  EXPECT_FALSE(holder.lintrex()->messageBoxes());
  testing::internal::CaptureStderr();
  for (int round = 0; round < 3; ++round) {
    lx_->Setconnect(true);
    ASSERT_TRUE(lx_->connect());
    holder.Setconnect(true);  // refused: the other component is connected
    EXPECT_FALSE(holder.connect());
    EXPECT_FALSE(holder.errorString().isEmpty());
    lx_->Setconnect(false);
    holder.Setconnect(true);
    ASSERT_TRUE(holder.connect());
    holder.Setconnect(false);
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(printed.find("Connected"), std::string::npos) << printed;
  hook.reset();

  // Back on, the boxes come again, and the unattended program still gets them on stderr.
  lx_->setMessageBoxes(true);
  lx_->Setconnect(true);
  lx_->Setconnect(false);
  EXPECT_EQ(TakeBoxes(), (Boxes{{"Connected", "COM1"}, {"DisConnected", "COM1"}}));
  TApplication::SetUnattended(true);
  testing::internal::CaptureStderr();
  lx_->Setconnect(true);
  lx_->Setconnect(false);
  const std::string unattended = testing::internal::GetCapturedStderr();
  TApplication::SetUnattended(false);
  EXPECT_NE(unattended.find("COM1: Connected"), std::string::npos) << unattended;
  EXPECT_TRUE(MessageBoxes().empty());
}

// The holder gives the component's signals as its own beside comnotify, and at design time
// connectedChanged follows the stored value without any port being opened.
TEST_F(OnPty, TheHolderGivesTheComponentsSignals) {
  TLintrexHolder holder(&owner_);
  TSignalLog<TLintrexHolder> emitted(&holder);
  std::vector<TNotifyRecorder::Note> notes;
  QObject::connect(&holder, &TLintrexHolder::comnotify, [&](int code, unsigned int value) {
    notes.push_back({code, value});
  });
  holder.Setconnect(true);
  ASSERT_TRUE(holder.connect());
  PostComNotify(&holder, NOTIFY_RXFAULT, RXFAULT_RING_OVERFLOW);
  PostComNotify(&holder, NOTIFY_TXCOUNT, 5);
  ASSERT_TRUE(ProcessEventsUntil([&] { return notes.size() == 2; }));
  holder.Setconnect(false);
  EXPECT_EQ(emitted.log, (std::vector<std::string>{"connected", "lineFault 2 11", "bytesWritten 5",
                                                   "disconnected"}));
  emitted.log.clear();
  ClearBoxes();
  holder.setDesignTime(true);
  for (const bool value : {true, true, false, false, true})
    holder.Setconnect(value);
  EXPECT_EQ(emitted.log, (std::vector<std::string>{"connected", "disconnected", "connected"}));
  EXPECT_FALSE(holder.lintrex()->connect());
  EXPECT_TRUE(MessageBoxes().empty());
}

}  // namespace
