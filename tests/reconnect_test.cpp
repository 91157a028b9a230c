// A device removed while connected and the same device back: the removal is seen at the first
// failed wait and shown without a box, nothing is sent while it is gone, the same device is
// opened again by itself and the next send reaches it, another device under the name is not
// opened, a manual close ends the wait, the wait costs no wake-ups, and with reconnect off the
// port stays open and failing as it always did. The device is a pseudo-terminal behind a link
// in a folder of the test's own (KELMORA_COM1=<folder>/device), re-pointed at a new pair as a
// replug makes a new node: the watch is on that folder.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Lintrex.h"
#include "comerror.h"
#include "comport.h"
#include "deviceidentity.h"
#include "fakeconnect.h"
#include "fakeport.h"
#include "formprobe.h"
#include "lintrexcodes.h"
#include "notifyrecorder.h"
#include "portnames.h"
#include "portstatuslabel.h"
#include "ptypair.h"
#include "qtmain.h"
#include "seed.h"
#include "termiosport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Generous bounds against hangs; the events themselves come far sooner.
constexpr int kEventMs = 10000;

bool IsWaitFailure(int code, unsigned int value) {
  return code == NOTIFY_RXFAULT && (value == RXFAULT_WAIT_RESULT_FAILED ||
                                    value == RXFAULT_WAIT_FAILED || value == RXFAULT_WAIT_AT_ONCE);
}

// The voluntary context switches so far of the main thread, where the component waits for the
// device, and of the component's own threads (named kelmora-*): a sanitizer's background
// thread, which wakes ten times a second, is none of them.
long long VoluntarySwitches() {
  const std::string main = std::to_string(getpid());
  long long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (task.path().filename().string() != main && name.rfind("kelmora", 0) != 0)
      continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Runs the event loop for `ms` with nothing else to wake it.
void IdleFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Whether the test itself can take the device's lock: nobody, the component included, has it.
bool Unheld(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A component without boxes that counts its removals and returns.
struct TCountedComponent {
  TCountedComponent() {
    lx.setMessageBoxes(false);
    QObject::connect(&lx, &TLintrex::deviceRemoved, [this] { ++removed; });
    QObject::connect(&lx, &TLintrex::deviceReturned, [this] { ++returned; });
  }
  TNotifyRecorder owner;
  TLintrex lx{&owner};
  int removed = 0;
  int returned = 0;
};

// "COM1" is a link in a folder of the test's own; Replug() points it at a new pseudo-terminal
// pair in one step (a new link renamed over the old, as udev replaces its links).
class DeviceLink {
 public:
  DeviceLink()
      : link_(dir_.filePath(QStringLiteral("device")).toStdString()),
        node_(dir_.filePath(QStringLiteral("node")).toStdString()) {
    std::ofstream(node_) << "x";
    Point(pty->slavePath());
  }
  void Unplug() { pty->hangup(); }
  void Replug() {
    pty = std::make_unique<TPtyPair>();
    Point(pty->slavePath());
  }
  // A change in the folder that is no device: the watch wakes, the identity is looked at.
  void Touch() {
    std::ofstream(dir_.filePath(QStringLiteral("other%1").arg(++touched)).toStdString()) << "x";
  }
  // The attributes of a file in the folder change, as udev's chmod of a new node does.
  void Chmod() { ::chmod(node_.c_str(), (++touched % 2) != 0 ? 0660 : 0600); }
  const std::string& path() const { return link_; }

  std::unique_ptr<TPtyPair> pty = std::make_unique<TPtyPair>();

 private:
  void Point(const std::string& target) {
    const std::string fresh = link_ + ".new";
    ::unlink(fresh.c_str());
    ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), link_.c_str()), 0);
  }

  QTemporaryDir dir_;
  std::string link_;
  std::string node_;
  int touched = 0;
};

class Reconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBoxes();
    lx = std::make_unique<TLintrex>(&owner);
    lx->setBaudrate(TLintrex::BR57600);
    lx->setBytesize(TLintrex::EIGHT);
    lx->setParity(TLintrex::NONEP);
    QObject::connect(lx.get(), &TLintrex::deviceRemoved, [this] { ++removed; });
    QObject::connect(lx.get(), &TLintrex::deviceReturned, [this] { ++returned; });
    QObject::connect(lx.get(), &TLintrex::lineFault, [this](int code, unsigned int value) {
      if (IsWaitFailure(code, value))
        ++waitfailures;
    });
    QObject::connect(lx.get(), &TLintrex::readyRead, [this] {
      const QByteArray bytes = lx->readall();
      received.insert(received.end(), bytes.begin(), bytes.end());
    });
  }
  void TearDown() override {
    lx.reset();
    SetIdentityProbe(nullptr);
    ClearBoxes();
  }

  void Connect() {
    lx->Setconnect(true);
    ASSERT_TRUE(lx->connect());
    ClearBoxes();
  }
  void UnplugAndSeeIt() {
    const int before = removed;
    device.Unplug();
    ASSERT_TRUE(ProcessEventsUntil([&] { return removed > before; }, kEventMs));
  }
  void ReplugAndSeeIt() {
    const int before = returned;
    device.Replug();
    ASSERT_TRUE(ProcessEventsUntil([&] { return returned > before; }, kEventMs));
  }

  DeviceLink device;
  TComEnv env{1, device.path()};
  TNotifyRecorder owner;
  std::unique_ptr<TLintrex> lx;
  int removed = 0;
  int returned = 0;
  int waitfailures = 0;
  Bytes received;
};

TEST_F(Reconnect, TheRemovalIsSeenAtOnceWithoutABoxAndNothingIsSentWhileWaiting) {
  Connect();
  ASSERT_NO_FATAL_FAILURE(UnplugAndSeeIt());
  EXPECT_EQ(removed, 1);
  EXPECT_TRUE(lx->connect()) << "the connected intent stays";
  EXPECT_TRUE(MessageBoxes().empty()) << MessageBoxes()[0].text.toStdString();
  EXPECT_GE(waitfailures, 1);
  // The first failed wait closed this side: no thread is left failing waits.
  const int failures = waitfailures;
  owner.Settle(400);
  EXPECT_EQ(waitfailures, failures);
  EXPECT_EQ(removed, 1);

  // Refused, said why, and nothing kept for later.
  EXPECT_FALSE(lx->sendbyte(0x11));
  EXPECT_EQ(lx->error(), TLintrex::ResourceError);
  const unsigned char block[] = {0x12, 0x13};
  EXPECT_FALSE(lx->sendcmd(block, 2));
  EXPECT_EQ(lx->write(QByteArray("\x14\x15", 2)), -1);
  EXPECT_EQ(lx->bytesToWrite(), 0);
  EXPECT_TRUE(lx->errorString().contains(QStringLiteral("device removed, waiting for it")))
      << lx->errorString().toStdString();

  ASSERT_NO_FATAL_FAILURE(ReplugAndSeeIt());
  EXPECT_TRUE(MessageBoxes().empty()) << "no \"Connected\" box for the return";
  EXPECT_TRUE(lx->errorString().isEmpty());
  // Nothing refused while the device was gone reaches it now.
  EXPECT_EQ(device.pty->drain(200), Bytes{});
  ASSERT_TRUE(lx->sendbyte(0x42));
  EXPECT_EQ(device.pty->read(1, kEventMs), Bytes({0x42}));
  device.pty->write({0x99});
  EXPECT_TRUE(ProcessEventsUntil([&] { return !received.empty(); }, kEventMs));
  EXPECT_EQ(received, Bytes({0x99}));
}

TEST_F(Reconnect, TheReturnIsTappedAsDeviceBackAfterDeviceRemoved) {
  std::vector<TLintrex::TrafficKind> events;
  QObject::connect(lx.get(), &TLintrex::traffic,
                   [&](TLintrex::TrafficKind kind, qint64, const QByteArray& bytes, unsigned int) {
                     if (bytes.isEmpty())
                       events.push_back(kind);
                   });
  Connect();
  ASSERT_NO_FATAL_FAILURE(UnplugAndSeeIt());
  ASSERT_NO_FATAL_FAILURE(ReplugAndSeeIt());
  ASSERT_NO_FATAL_FAILURE(UnplugAndSeeIt());
  lx->Setconnect(false);
  owner.Settle(50);
  EXPECT_EQ(events, (std::vector<TLintrex::TrafficKind>{
                        TLintrex::TrafficConnected, TLintrex::TrafficDeviceRemoved,
                        TLintrex::TrafficDeviceBack, TLintrex::TrafficDeviceRemoved,
                        TLintrex::TrafficDisconnected}));
}

TEST_F(Reconnect, AnotherDeviceUnderTheNameIsNotOpenedTheSameOneIs) {
  std::string identity = "usb 0403:6001 serial A50285BI";
  SetIdentityProbe([&](const std::string&) { return identity; });
  Connect();
  ASSERT_NO_FATAL_FAILURE(UnplugAndSeeIt());
  // Another adapter of the same kind where the first one was.
  identity = "usb 0403:6001 serial FT9X1Q2Z";
  device.Replug();
  device.Touch();
  owner.Settle(500);
  EXPECT_EQ(returned, 0);
  EXPECT_TRUE(Unheld(device.path())) << "the other device was opened";
  EXPECT_EQ(device.pty->drain(100), Bytes{});
  // The first one back.
  identity = "usb 0403:6001 serial A50285BI";
  device.Touch();
  ASSERT_TRUE(ProcessEventsUntil([&] { return returned == 1; }, kEventMs));
  ASSERT_TRUE(lx->sendbyte(0x5A));
  EXPECT_EQ(device.pty->read(1, kEventMs), Bytes({0x5A}));
}

// A line that hung up while its node stayed (the identity never went away, as a built-in
// UART's) is not opened again and again, each open pulsing DTR: only a device seen gone and back
// is. On the scripted port, whose waits fail as a hung-up line's do; COM1 names a path in a
// folder of the test's own, where the changes are made.
TEST(ReconnectScripted, ADeviceIsTakenAsBackOnlyAfterItWasSeenGone) {
  ClearBoxes();
  QTemporaryDir dir;
  TComEnv env(1, dir.filePath(QStringLiteral("ttyS9")).toStdString());
  std::string identity = "path /dev/ttyS9";
  SetIdentityProbe([&](const std::string&) { return identity; });
  TFakeOpener opener;
  TCountedComponent c;
  c.lx.Setconnect(true);
  ASSERT_TRUE(c.lx.connect());
  opener.opened.back()->ScriptWait({TIoStart::Pending, false, 0});
  ASSERT_TRUE(ProcessEventsUntil([&] { return c.removed == 1; }, kEventMs));
  int changes = 0;
  const auto change = [&] {
    std::ofstream(dir.filePath(QStringLiteral("change%1").arg(++changes)).toStdString()) << "x";
    c.owner.Settle(300);
  };
  change();
  change();
  EXPECT_EQ(c.returned, 0) << "opened while it never went";
  EXPECT_EQ(opener.opened.size(), 1u);
  identity.clear();
  change();
  identity = "path /dev/ttyS9";
  change();
  EXPECT_TRUE(ProcessEventsUntil([&] { return c.returned == 1; }, kEventMs));
  EXPECT_EQ(opener.opened.size(), 2u);
  c.lx.Setconnect(false);
  SetIdentityProbe(nullptr);
}

// udev creates the node, then gives it its group and mode: an open refused in between is tried
// again when the node's attributes change, without polling in the meantime.
TEST_F(Reconnect, AnOpenRefusedUntilTheNodesModeIsFixedIsTriedAgainOnTheChange) {
  bool denied = false;
  int opens = 0;
  const TPortOpener previous = SetPortOpener([&](const std::string& name) {
    ++opens;
    if (denied) {
      SetComLastError(EACCES);
      return INVALID_HANDLE_VALUE;
    }
    return OpenTermiosPort(DevicePathFor(name));
  });
  Connect();
  ASSERT_NO_FATAL_FAILURE(UnplugAndSeeIt());
  denied = true;
  device.Replug();
  ASSERT_TRUE(ProcessEventsUntil([&] { return opens >= 2; }, kEventMs));
  owner.Settle(300);
  const int refused = opens;
  EXPECT_EQ(returned, 0);
  // Nothing changes in the folder: nothing is tried.
  owner.Settle(300);
  EXPECT_EQ(opens, refused);
  denied = false;
  device.Chmod();
  EXPECT_TRUE(ProcessEventsUntil([&] { return returned == 1; }, kEventMs));
  SetPortOpener(previous);
  ASSERT_TRUE(lx->sendbyte(0x33));
  EXPECT_EQ(device.pty->read(1, kEventMs), Bytes({0x33}));
}

// A terminal named by its own number, or by a link nobody replaced: once its master is gone the
// number goes to the next terminal opened anywhere (another program's line), which must not be
// taken for it.
TEST(ReconnectPty, ATerminalWhoseNumberIsTakenAgainIsNotReopened) {
  for (const bool byLink : {false, true}) {
    SCOPED_TRACE(byLink ? "named by a link" : "named by its number");
    ClearBoxes();
    auto pty = std::make_unique<TPtyPair>();
    const std::string path = pty->slavePath();
    QTemporaryDir dir;
    const std::string link = dir.filePath(QStringLiteral("device")).toStdString();
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    TComEnv env(1, byLink ? link : path);
    TCountedComponent c;
    c.lx.Setconnect(true);
    ASSERT_TRUE(c.lx.connect());
    pty->hangup();
    ASSERT_TRUE(ProcessEventsUntil([&] { return c.removed == 1; }, kEventMs));
    // The kernel gives the lowest free number: a few new terminals take it back.
    std::vector<std::unique_ptr<TPtyPair>> others;
    for (int i = 0; i < 16 && (others.empty() || others.back()->slavePath() != path); ++i)
      others.push_back(std::make_unique<TPtyPair>());
    RecordProperty(byLink ? "link_number_taken_again" : "number_taken_again",
                   others.back()->slavePath() == path ? "yes" : "no");
    // Something changes in the link's folder: the watch wakes and looks.
    std::ofstream(dir.filePath(QStringLiteral("other")).toStdString()) << "x";
    c.owner.Settle(500);
    EXPECT_EQ(c.returned, 0);
    // Only where one of these terminals has the number is it sure that nobody else holds it.
    if (others.back()->slavePath() == path) {
      EXPECT_TRUE(Unheld(path)) << path << " was opened";
    }
    for (const auto& other : others)
      EXPECT_EQ(other->drain(0), Bytes{});
  }
}

TEST_F(Reconnect, AManualDisconnectEndsTheWait) {
  Connect();
  ASSERT_NO_FATAL_FAILURE(UnplugAndSeeIt());
  lx->Setconnect(false);
  EXPECT_FALSE(lx->connect());
  EXPECT_EQ(TakeBoxes(), (Boxes{{QStringLiteral("DisConnected"), QStringLiteral("COM1")}}));
  device.Replug();
  owner.Settle(500);
  EXPECT_EQ(returned, 0);
  EXPECT_FALSE(lx->connect());
  EXPECT_TRUE(Unheld(device.path()));
  // And the next open is an ordinary one.
  lx->Setconnect(true);
  EXPECT_TRUE(lx->connect());
}

TEST_F(Reconnect, WithReconnectOffTheRemovedDeviceKeepsFailingAsBefore) {
  lx->setReconnect(false);
  Connect();
  device.Unplug();
  // Every failed wait is reported again, ten a second, until the close.
  ASSERT_TRUE(ProcessEventsUntil([&] { return waitfailures >= 3; }, kEventMs));
  EXPECT_EQ(removed, 0);
  EXPECT_TRUE(lx->connect());
  device.Replug();
  owner.Settle(400);
  EXPECT_EQ(returned, 0);
  EXPECT_TRUE(Unheld(device.path()));
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(Reconnect, WaitingForTheDeviceCostsNoWakeUps) {
  Connect();
  ASSERT_NO_FATAL_FAILURE(UnplugAndSeeIt());
  owner.Settle(200);
  const long long before = VoluntarySwitches();
  IdleFor(3000);
  const long long switches = VoluntarySwitches() - before;
  RecordProperty("voluntary_switches_in_3s", std::to_string(switches));
  // The one timer that ends the idle loop may cost a wake-up or two; a thread that failed waits
  // or a poll of the device would cost tens.
  EXPECT_LE(switches, 3);
  // And the wait still answers at once.
  ASSERT_NO_FATAL_FAILURE(ReplugAndSeeIt());
}

// Random removals and returns at random moments while the device streams and the program
// sends: each device gets only bytes the program sent while connected to it, in order, and the
// program gets, for each connection, bytes of that device only, in order.
TEST_F(Reconnect, EveryConnectionsBytesInOrderAndNeverAByteToAnotherDevice) {
  std::mt19937 random(TestSeed());
  constexpr int kTrials = 3;
  constexpr int kDevices = 4;  // per trial; the device's number is in the top bits of its bytes
  const auto subsequence = [](const Bytes& part, const Bytes& whole) {
    size_t at = 0;
    for (const uint8_t b : whole) {
      if (at < part.size() && part[at] == b)
        ++at;
    }
    return at == part.size();
  };
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    if (!lx->connect())
      Connect();
    for (int n = 0; n < kDevices; ++n) {
      SCOPED_TRACE("device " + std::to_string(n));
      Bytes sent;      // accepted by the program while connected to this device
      Bytes streamed;  // written by this device
      Bytes got;       // read by this device
      received.clear();
      uint8_t seq = 0;
      const int steps = std::uniform_int_distribution<int>(5, 40)(random);
      for (int step = 0; step < steps; ++step) {
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
          case 0: {
            Bytes block(std::uniform_int_distribution<size_t>(1, 8)(random));
            for (uint8_t& b : block)
              b = static_cast<uint8_t>(n << 6 | (seq++ & 0x3F));
            if (lx->sendcmd(block.data(), static_cast<int>(block.size())))
              sent.insert(sent.end(), block.begin(), block.end());
            break;
          }
          case 1: {
            Bytes block(std::uniform_int_distribution<size_t>(1, 16)(random));
            for (uint8_t& b : block)
              b = static_cast<uint8_t>(n << 6 | (seq++ & 0x3F));
            device.pty->write(block);
            streamed.insert(streamed.end(), block.begin(), block.end());
            break;
          }
          default:
            owner.Settle(std::uniform_int_distribution<int>(0, 15)(random));
            break;
        }
        const Bytes more = device.pty->drain(0);
        got.insert(got.end(), more.begin(), more.end());
      }
      // Gone at a random moment: what was under way may be lost, nothing may be reordered.
      const Bytes last = device.pty->drain(std::uniform_int_distribution<int>(0, 20)(random));
      got.insert(got.end(), last.begin(), last.end());
      ASSERT_NO_FATAL_FAILURE(UnplugAndSeeIt());
      EXPECT_FALSE(lx->sendbyte(0xFF)) << "sent while the device was gone";
      const Bytes fromDevice = received;
      EXPECT_TRUE(subsequence(got, sent)) << "device " << n << " got " << got.size()
                                          << " bytes, not a part of the " << sent.size() << " sent";
      EXPECT_TRUE(subsequence(fromDevice, streamed))
          << "the program got " << fromDevice.size() << " bytes, not a part of the "
          << streamed.size() << " device " << n << " sent";
      ASSERT_NO_FATAL_FAILURE(ReplugAndSeeIt());
      // The new device's first bytes are the program's next send, never an earlier one.
      EXPECT_EQ(device.pty->drain(20), Bytes{});
    }
    lx->Setconnect(false);
  }
}

// The window: the port status label says so at once and without a box, then says the device
// is back and returns to the port's text; the next click reaches the device.
class ReconnectWindow : public FormTest {
 protected:
  DeviceLink device;
  TComEnv env{1, device.path()};
};

TEST_F(ReconnectWindow, TheLabelShowsTheRemovalAndTheReturnAndTheNextClickGoesOut) {
  TForm1& f = MakeForm();
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  auto* const label = Child<TPortStatusLabel>(f, QStringLiteral("lbport"));
  ASSERT_NE(label, nullptr);
  const QString portText = label->Status();
  ClearBoxes();
  device.Unplug();
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return label->Status() == QStringLiteral("COM1：设备已移除，等待重新连接"); },
      kEventMs))
      << label->Status().toStdString();
  EXPECT_TRUE(MessageBoxes().empty());
  EXPECT_EQ(f.btconnect->text(), QStringLiteral("关闭串口")) << "still connected, waiting";

  device.Replug();
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return label->Status() == QStringLiteral("COM1：设备已重新连接"); }, kEventMs))
      << label->Status().toStdString();
  EXPECT_TRUE(MessageBoxes().empty());
  TForm1Probe probe(f);
  probe.edbtcommand(2)->setText("77");
  MouseClick(probe.btbuttons(2));
  EXPECT_EQ(device.pty->read(1, kEventMs), Bytes({77}));
  EXPECT_TRUE(ProcessEventsUntil([&] { return label->Status() == portText; },
                                 TPortStatusLabel::kReturnShownMs + kEventMs))
      << label->Status().toStdString();
}

}  // namespace
