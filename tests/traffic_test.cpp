// The traffic tap, the history's model and the log against what a pseudo-terminal peer sent
// and received, over random streams, pauses, sends and closes; and the tap on a scripted port
// for the events of the line.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>
#include <vector>

#include "Lintrex.h"
#include "fakeconnect.h"
#include "historymodel.h"
#include "lintrex_p.h"
#include "lintrexcodes.h"
#include "notifyrecorder.h"
#include "ptycomponent.h"
#include "ptypair.h"
#include "qtmain.h"
#include "seed.h"
#include "trafficlog.h"
#include "trafficrecord.h"
#include "traffictap.h"

namespace {

// Everything the component reported, as records.
struct TTap {
  explicit TTap(TLintrex* lx) {
    QObject::connect(lx, &TLintrex::traffic,
                     [this](TLintrex::TrafficKind kind, qint64 usecs, const QByteArray& bytes,
                            unsigned int value) {
                       records.push_back({kind, usecs, bytes, value});
                     });
  }
  QByteArray Bytes(TLintrex::TrafficKind kind) const {
    QByteArray all;
    for (const TTrafficRecord& r : records) {
      if (r.kind == kind)
        all.append(r.bytes);
    }
    return all;
  }
  std::vector<TTrafficRecord> records;
};

QByteArray Random(std::mt19937& random, int n) {
  QByteArray bytes(n, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::vector<uint8_t> Vec(const QByteArray& b) {
  return {b.begin(), b.end()};
}

// The component on a pseudo-terminal, its boxes off, its ring emptied as the window empties
// it, so that it never overflows.
class OnPty : public TComponentOnPty {
 protected:
  void SetUp() override {
    TComponentOnPty::SetUp();
    lx_->setMessageBoxes(false);
    QObject::connect(lx_.get(), &TLintrex::readyRead, [this] { lx_->readall(); });
  }
};

// Random trials: connections opened and closed, the peer writing random blocks, the program
// sending random blocks, pauses between. The tap reports every byte both ways in order, each
// block timed within the trial and in order of its direction, every connection between a
// "connected" and a "disconnected"; the history's model holds the same records and the log
// the same lines.
TEST_F(OnPty, TapModelAndLogHoldEveryByteBothWaysInOrder) {
  std::mt19937 random(static_cast<unsigned>(Seed("random streams, sends and closes")));
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("traffic.log"));
    TTrafficLog log;
    ASSERT_TRUE(log.Open(logPath));
    THistoryModel model;
    TTap tap(lx_.get());
    QObject::connect(
        lx_.get(), &TLintrex::traffic,
        [&](TLintrex::TrafficKind kind, qint64 usecs, const QByteArray& bytes, unsigned int value) {
          log.Append({kind, usecs, bytes, value});
          model.Append({kind, usecs, bytes, value});
        });
    QByteArray peerSent;
    QByteArray peerGot;
    const qint64 start = kelmora::TrafficClockUsecs();
    const int connections = 1 + static_cast<int>(random() % 3);
    for (int c = 0; c < connections; ++c) {
      lx_->Setconnect(true);
      ASSERT_TRUE(lx_->connect());
      const int steps = 1 + static_cast<int>(random() % 12);
      qsizetype expected = tap.Bytes(TLintrex::TrafficReceived).size();
      for (int s = 0; s < steps; ++s) {
        switch (random() % 3) {
          case 0: {
            const QByteArray block = Random(random, 1 + static_cast<int>(random() % 300));
            pty_.write(Vec(block));
            peerSent.append(block);
            expected += block.size();
            break;
          }
          case 1: {
            const QByteArray block =
                Random(random, 1 + static_cast<int>(random() % TLintrex::kSendBlockSize));
            ASSERT_TRUE(lx_->sendcmd(reinterpret_cast<const unsigned char*>(block.constData()),
                                     static_cast<int>(block.size())));
            break;
          }
          default:
            owner_.Settle(static_cast<int>(random() % 20));
            break;
        }
        const std::vector<uint8_t> got = pty_.drain(0);
        peerGot.append(reinterpret_cast<const char*>(got.data()),
                       static_cast<qsizetype>(got.size()));
      }
      // Every byte the peer wrote has been read before the close.
      ASSERT_TRUE(ProcessEventsUntil(
          [&] { return tap.Bytes(TLintrex::TrafficReceived).size() >= expected; }, 10000));
      lx_->Setconnect(false);
      const std::vector<uint8_t> rest = pty_.drain(30);
      peerGot.append(reinterpret_cast<const char*>(rest.data()),
                     static_cast<qsizetype>(rest.size()));
    }
    const qint64 end = kelmora::TrafficClockUsecs();
    EXPECT_EQ(tap.Bytes(TLintrex::TrafficReceived), peerSent);
    EXPECT_EQ(tap.Bytes(TLintrex::TrafficSent), peerGot);

    // Connections bracket their blocks; blocks are timed within the trial, in order.
    bool open = false;
    int opened = 0;
    qint64 lastRx = start;
    qint64 lastTx = start;
    for (const TTrafficRecord& r : tap.records) {
      switch (r.kind) {
        case TLintrex::TrafficConnected:
          EXPECT_FALSE(open);
          open = true;
          ++opened;
          break;
        case TLintrex::TrafficDisconnected:
          EXPECT_TRUE(open);
          open = false;
          break;
        case TLintrex::TrafficReceived:
        case TLintrex::TrafficSent: {
          EXPECT_TRUE(open);
          EXPECT_FALSE(r.bytes.isEmpty());
          qint64& last = r.kind == TLintrex::TrafficReceived ? lastRx : lastTx;
          EXPECT_GE(r.usecs, last);
          EXPECT_LE(r.usecs, end);
          last = r.usecs;
          break;
        }
        case TLintrex::TrafficReceiveFault:
          // A receive thread that comes late to a burst finds 1024 bytes or more queued and
          // says so; it still reads them all (checked above). Nothing else may come.
          EXPECT_TRUE(open);
          EXPECT_EQ(r.value, static_cast<unsigned>(RXFAULT_QUEUE_FULL))
              << TrafficLine(r).toStdString();
          break;
        default:
          ADD_FAILURE() << "unexpected event " << TrafficLine(r).toStdString();
      }
    }
    EXPECT_FALSE(open);
    EXPECT_EQ(opened, connections);

    // The model holds the same records, the log the same lines.
    model.Flush();
    ASSERT_EQ(model.rowCount(), static_cast<int>(tap.records.size()));
    QByteArray lines;
    for (size_t i = 0; i < tap.records.size(); ++i) {
      EXPECT_EQ(TrafficLine(model.Record(static_cast<int>(i))), TrafficLine(tap.records[i]));
      lines.append(TrafficLine(tap.records[i]));
    }
    log.Close();
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), lines);
    QObject::disconnect(lx_.get(), &TLintrex::traffic, nullptr, nullptr);
  }
}

// Nobody listening: the threads tap nothing. The first slot turns the tap on, also while
// connected; the last one gone turns it off (from the event loop).
TEST_F(OnPty, TapIsOnOnlyWhileSomeoneListens) {
  const QObject* self = &kelmora::TLintrexPrivate::of(*lx_);
  lx_->Setconnect(true);
  ASSERT_TRUE(lx_->connect());
  EXPECT_EQ(kelmora::traffictarget.load(), nullptr);
  std::vector<TTrafficRecord> records;
  const auto connection = QObject::connect(
      lx_.get(), &TLintrex::traffic,
      [&](TLintrex::TrafficKind kind, qint64 usecs, const QByteArray& bytes, unsigned int v) {
        records.push_back({kind, usecs, bytes, v});
      });
  EXPECT_EQ(kelmora::traffictarget.load(), self);
  pty_.write({0x41, 0x42});
  ASSERT_TRUE(ProcessEventsUntil([&] { return !records.empty(); }, 5000));
  EXPECT_EQ(records.front().bytes, QByteArray("AB"));
  QObject::disconnect(connection);
  EXPECT_TRUE(ProcessEventsUntil([] { return kelmora::traffictarget.load() == nullptr; }, 5000));
  lx_->Setconnect(false);
  EXPECT_EQ(kelmora::traffictarget.load(), nullptr);
}

// The events of the line on a scripted port, each once and in order: a break with its line
// error, a receive fault, a failed write, and a device whose waits keep failing reported as
// removed once however often they fail.
TEST(TapEvents, EachEventOfTheLineOnce) {
  ClearBoxes();
  TFakeOpener opener;
  TNotifyRecorder owner;
  TLintrex lx(&owner);
  lx.setMessageBoxes(false);
  // A port whose waits keep failing, as a device gone while nobody waits for it to come back.
  lx.setReconnect(false);
  TTap tap(&lx);
  lx.Setconnect(true);
  ASSERT_TRUE(lx.connect());
  const auto port = opener.opened.back();
  port->ScriptWait({TIoStart::Pending, true, EV_BREAK});
  port->ScriptClear({CE_BREAK, 0});
  port->ScriptWrite({TIoStart::Failed, 0, TWriteWait::Completed, false, EIO});
  ASSERT_TRUE(lx.sendbyte(9));
  for (int i = 0; i < 3; ++i)
    port->ScriptWait({TIoStart::Failed, true, 0});
  ASSERT_TRUE(ProcessEventsUntil([&] { return port->PauseCalls() >= 3; }, 5000));
  owner.Settle(50);
  lx.Setconnect(false);
  std::vector<QByteArray> words;
  for (const TTrafficRecord& r : tap.records)
    words.push_back(TrafficDetail(r));
  // The failed write comes from the other thread: anywhere between the open and the close.
  const auto failed = std::find(words.begin(), words.end(), QByteArray("send-failed 4"));
  ASSERT_NE(failed, words.end());
  words.erase(failed);
  EXPECT_EQ(words, (std::vector<QByteArray>{"connected", "line-error 0x0010", "break",
                                            "device-removed", "disconnected"}));
}

}  // namespace
