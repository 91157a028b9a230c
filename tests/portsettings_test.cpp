// The port settings kept across starts in kelmora.ini: the file's form, what a damaged or
// missing file gives, its save, and the window that reads it before its first frame and
// writes it when the dialog is accepted and when it closes.
#include "portsettings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <random>

#include "dialogcomsetup.h"
#include "fakeconnect.h"
#include "formprobe.h"
#include "portstatuslabel.h"
#include "ptypair.h"

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

TPortSettings RandomSettings(std::mt19937& random) {
  TPortSettings s;
  s.port = static_cast<TLintrex::Enum_lx_port>(random() % TLintrex::kPortCount);
  s.baudrate = static_cast<TLintrex::Enum_lx_baudrate>(random() % (TLintrex::BR921600 + 1));
  s.custombaud =
      random() % 2 == 0
          ? 0
          : static_cast<int>(TLintrex::kCustomBaudMin +
                             random() % (TLintrex::kCustomBaudMax - TLintrex::kCustomBaudMin + 1));
  s.bytesize = static_cast<TLintrex::Enum_lx_bytesize>(random() % (TLintrex::SEVEN + 1));
  s.stopbits = static_cast<TLintrex::Enum_lx_stopbits>(random() % (TLintrex::TWOBITS + 1));
  s.parity = static_cast<TLintrex::Enum_lx_parity>(random() % (TLintrex::ODD + 1));
  // Any id an adapter may have: serial numbers with spaces, punctuation and non-ASCII text,
  // by-id links, paths; or none.
  const QString ids[] = {"",
                         "serial:A50285BI",
                         "serial:A5 02:if01",
                         "serial:\u00e9=;#[x]",
                         "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
                         "/dev/ttyS1"};
  s.deviceid = ids[random() % std::size(ids)];
  return s;
}

// A file written and read again gives the settings it was written from, whatever they are;
// a rate of its own stands for itself, so the listed rate beside it reads back as the default.
TEST(PortSettingsFile, WhatIsWrittenReadsBack) {
  std::mt19937 random(TestSeed());
  for (int trial = 0; trial < 500; ++trial) {
    TPortSettings s = RandomSettings(random);
    if (s.custombaud != 0)
      s.baudrate = TPortSettings{}.baudrate;
    const QByteArray text = PortSettingsText(s);
    SCOPED_TRACE(text.toStdString());
    const TPortSettingsRead read = ParsePortSettings(text);
    EXPECT_TRUE(read.problems.isEmpty()) << read.problems.join("; ").toStdString();
    EXPECT_TRUE(read.settings == s);
  }
  TPortSettings s;
  s.port = TLintrex::COM3;
  s.baudrate = TLintrex::BR115200;
  s.bytesize = TLintrex::SEVEN;
  s.parity = TLintrex::EVEN;
  s.stopbits = TLintrex::ONE5BITS;
  EXPECT_EQ(PortSettingsText(s),
            "port=COM3\nbaud=115200\ndatabits=7\nstopbits=1.5\nparity=EVEN\ndevice=\n");
  s.deviceid = "serial:A50285BI";
  EXPECT_EQ(PortSettingsText(s),
            "port=COM3\nbaud=115200\ndatabits=7\nstopbits=1.5\nparity=EVEN\n"
            "device=serial:A50285BI\n");
}

// Each value the file spoils or lacks is at its default and named; the others are kept.
TEST(PortSettingsFile, ADamagedFileKeepsWhatItCanAndNamesTheRest) {
  struct TCase {
    const char* text;
    TPortSettings expected;
    int problems;
  };
  TPortSettings com5_7e1;
  com5_7e1.port = TLintrex::Enum_lx_port(4);
  com5_7e1.bytesize = TLintrex::SEVEN;
  com5_7e1.parity = TLintrex::EVEN;
  TPortSettings custom;
  custom.custombaud = 250000;
  // A file written before ports were bound has no device line: one problem more, and the
  // port by number.
  const TCase cases[] = {
      {"port=COM5\r\nbaud=9600\r\ndatabits=7\r\nstopbits=1\r\nparity=EVEN\r\n", com5_7e1, 1},
      {"[port]\n# chosen by hand\n\n; note\nport = COM5\nbaud=9600\ndatabits=7\nstopbits=1\n"
       "parity=even\n",
       com5_7e1, 1},
      {"port=COM5\ndatabits=7\nparity=EVEN\n", com5_7e1, 3},  // no baud, no stopbits, no device
      {"port=COM5\nbaud=fast\ndatabits=7\nstopbits=3\nparity=EVEN\n", com5_7e1, 3},
      {"port=COM21\nbaud=9600\ndatabits=8\nstopbits=1\nparity=NONE\n", {}, 2},
      {"port=COM05\nbaud=9600\ndatabits=8\nstopbits=1\nparity=NONE\n", {}, 2},
      {"port=COM0\nbaud=49\ndatabits=9\nstopbits=1\nparity=SPACE\n", {}, 5},
      {"port=COM1\nbaud=4000001\ndatabits=8\nstopbits=1\nparity=NONE\n", {}, 2},
      {"port=COM1\nbaud=250000\ndatabits=8\nstopbits=1\nparity=NONE\n", custom, 1},
      {"port=COM1\nbaud=+250000\ndatabits=8\nstopbits=1\nparity=NONE\n", {}, 2},
      {"port=COM5\nbaud=9600\ndatabits=7\nstopbits=1\nparity=EVEN\nspeed=fast\n", com5_7e1, 2},
      {"garbage without an equals sign\n", {}, 7},
      {"", {}, 6},
      {"\xff\xfe\x00\x01", {}, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TPortSettingsRead read = ParsePortSettings(QByteArray(c.text));
    EXPECT_TRUE(read.settings == c.expected);
    EXPECT_EQ(read.problems.size(), c.problems) << read.problems.join("; ").toStdString();
  }
}

// The device line: an adapter's id or nothing; anything else is named and binds nothing, so
// the port means the n-th device as it did before ports were bound.
TEST(PortSettingsFile, TheDeviceLineTakesAnAdaptersIdOnly) {
  const QByteArray rest = "port=COM2\nbaud=9600\ndatabits=8\nstopbits=1\nparity=NONE\n";
  const std::pair<const char*, const char*> cases[] = {
      // {device line, the id read; null: refused}
      {"device=serial:A50285BI", "serial:A50285BI"},
      {"device = serial:A50285BI:if01 ", "serial:A50285BI:if01"},
      {"device=serial:A 5=0;#", "serial:A 5=0;#"},
      {"device=serial:\xc3\xa9t\xc3\xa9", "serial:\u00e9t\u00e9"},
      {"device=/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
       "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
      {"device=/dev/ttyS1", "/dev/ttyS1"},
      {"device=", ""},
      {"device=serial:", nullptr},
      {"device=ttyUSB0", nullptr},
      {"device=SERIAL:A50285BI", nullptr},
      {"device=serial:A\x01B", nullptr},
      {"device=/dev/tty\x7fS1", nullptr},
  };
  for (const auto& [line, id] : cases) {
    SCOPED_TRACE(line);
    const TPortSettingsRead read = ParsePortSettings(rest + line + "\n");
    EXPECT_EQ(read.settings.deviceid, id != nullptr ? QString::fromUtf8(id) : QString());
    EXPECT_EQ(read.settings.port, TLintrex::COM2);
    EXPECT_EQ(read.problems.size(), id != nullptr ? 0 : 1)
        << read.problems.join("; ").toStdString();
  }
}

// Any bytes at all give settings every setter takes: nothing a damaged file holds reaches the
// component as a value outside its enumeration.
TEST(PortSettingsFile, AnyBytesGiveValidSettings) {
  std::mt19937 random(TestSeed());
  const char* const pieces[] = {
      "port=", "baud=", "databits=", "stopbits=", "parity=", "COM",  "device=", "serial:",
      "/dev/", "1",     "20",        "115200",    "-1",      "1.5",  "EVEN",    "\n",
      "\r\n",  "=",     "[port]",    "#",         " ",       "\xff", "4000000", "99999999999"};
  QWidget owner;
  for (int trial = 0; trial < 2000; ++trial) {
    QByteArray text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      if (random() % 5 == 0)
        text += static_cast<char>(random());
      else
        text += pieces[random() % std::size(pieces)];
    }
    const TPortSettings s = ParsePortSettings(text).settings;
    TLintrex lx(&owner);
    s.ApplyTo(lx);
    EXPECT_TRUE(TPortSettings::Of(lx) == s) << "trial " << trial << ": " << text.toHex().data();
  }
}

class PortSettingsSave : public ::testing::Test {
 protected:
  QString Path() const { return dir.filePath(QStringLiteral("kelmora.ini")); }
  QTemporaryDir dir;
};

TEST_F(PortSettingsSave, TheFileIsWrittenWholeAndAMissingOneGivesTheDefaults) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadPortSettings(Path()) == TPortSettings{});
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("kelmora.ini: no such file"), std::string::npos) << printed;

  // The defaults alone never make a file; anything else does, and replaces it whole.
  EXPECT_EQ(SavePortSettings(Path(), {}).kind, TSaveResult::Unchanged);
  EXPECT_FALSE(QFile::exists(Path()));
  TPortSettings s;
  s.custombaud = 250000;
  s.bytesize = TLintrex::SEVEN;
  EXPECT_EQ(SavePortSettings(Path(), s).kind, TSaveResult::Written);
  EXPECT_EQ(FileBytes(Path()), PortSettingsText(s));
  EXPECT_TRUE(LoadPortSettings(Path()) == s);
  // Back to the defaults: an existing file is rewritten, not left as it was.
  EXPECT_EQ(SavePortSettings(Path(), {}).kind, TSaveResult::Written);
  EXPECT_EQ(FileBytes(Path()), PortSettingsText({}));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kelmora.ini"});
}

// The window's part: what the file holds is the component's before the window is shown; the
// dialog's OK writes the file at once; the close writes it (a file the user cannot write:
// configsave_test, as an unprivileged user).
class WindowSettings : public FormTest {
 protected:
  QString IniFile() const { return dir.filePath(QStringLiteral("kelmora.ini")); }
  void TearDown() override {
    Tlintrexsetupdlg::SetModalHook(nullptr);
    FormTest::TearDown();
  }
};

TEST_F(WindowSettings, TheFileIsReadBeforeTheFirstFrameAndWrittenByOkAndTheClose) {
  PutFile(IniFile(), "port=COM3\nbaud=115200\ndatabits=7\nstopbits=2\nparity=ODD\n");
  TForm1& f = MakeForm();
  ASSERT_FALSE(f.isVisible());
  EXPECT_EQ(f.lx->port(), TLintrex::COM3);
  EXPECT_EQ(f.lx->baudrate(), TLintrex::BR115200);
  EXPECT_EQ(f.lx->bytesize(), TLintrex::SEVEN);
  EXPECT_EQ(f.lx->stopbits(), TLintrex::TWOBITS);
  EXPECT_EQ(f.lx->parity(), TLintrex::ODD);

  Tlintrexsetupdlg::SetModalHook([](Tlintrexsetupdlg& dlg) {
    EXPECT_EQ(dlg.cbport->currentText(), "COM3");
    EXPECT_EQ(dlg.cbdata->currentText(), "7");
    dlg.cbport->setCurrentIndex(11);
    dlg.cbbaud->setEditText(QStringLiteral("250000"));
    return Tlintrexsetupdlg::mrOk;
  });
  f.btsetup->click();
  EXPECT_EQ(FileBytes(IniFile()),
            "port=COM12\nbaud=250000\ndatabits=7\nstopbits=2\nparity=ODD\ndevice=\n");

  // Changed behind the dialog (as a program may): the close keeps what the component holds.
  f.lx->setParity(TLintrex::MARK);
  f.close();
  EXPECT_EQ(FileBytes(IniFile()),
            "port=COM12\nbaud=250000\ndatabits=7\nstopbits=2\nparity=MARK\ndevice=\n");

  // Cancel writes nothing.
  form.reset();
  TForm1& again = MakeForm();
  EXPECT_EQ(again.lx->custombaud(), 250000);
  PutFile(IniFile(), "port=COM2\n");
  Tlintrexsetupdlg::SetModalHook([](Tlintrexsetupdlg& dlg) {
    dlg.cbport->setCurrentIndex(5);
    return Tlintrexsetupdlg::mrCancel;
  });
  again.btsetup->click();
  EXPECT_EQ(FileBytes(IniFile()), "port=COM2\n");
}

// A port bound to an adapter stays bound across starts while the adapter is out: the dialog
// says so, its OK on the same name keeps the binding, a connect fails with that cause (and
// opens nothing else), KELMORA_COM<n> still wins; another name chosen rebinds.
TEST_F(WindowSettings, TheBindingSurvivesARestartAndAnotherNameRebinds) {
  const QString absent = QStringLiteral("serial:KELMORA-ABSENT-7");
  const QString unplugged = "COM3: bound to serial KELMORA-ABSENT-7, not plugged in";
  PutFile(IniFile(), "port=COM3\nbaud=9600\ndatabits=8\nstopbits=1\nparity=NONE\ndevice=" +
                         absent.toUtf8() + "\n");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    form.reset();
    TForm1& f = MakeForm();
    EXPECT_EQ(f.lx->port(), TLintrex::COM3);
    EXPECT_EQ(f.lx->deviceid(), absent);
    QString shown;
    Tlintrexsetupdlg::SetModalHook([&shown](Tlintrexsetupdlg& dlg) {
      shown = dlg.lbdevice->text();
      return Tlintrexsetupdlg::mrOk;
    });
    f.btsetup->click();
    EXPECT_EQ(shown, unplugged);
    EXPECT_EQ(f.lx->deviceid(), absent);
    ClearBoxes();
    f.btconnect->click();
    EXPECT_FALSE(f.lx->connect());
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].text, "Can't open port");
    EXPECT_EQ(MessageBoxes()[0].informative, unplugged);
    f.close();
    EXPECT_TRUE(FileBytes(IniFile()).endsWith("\ndevice=" + absent.toUtf8() + "\n"));
  }

  // The override names the device whatever the binding says.
  {
    form.reset();
    TPtyPair pty;
    TComEnv env{3, pty.slavePath()};
    TForm1& f = MakeForm();
    f.btconnect->click();
    EXPECT_TRUE(f.lx->connect());
    f.btconnect->click();
    EXPECT_FALSE(f.lx->connect());
  }

  // Another name: bound to what stands behind it now (nothing here, so by number again).
  form.reset();
  TForm1& f = MakeForm();
  Tlintrexsetupdlg::SetModalHook([](Tlintrexsetupdlg& dlg) {
    dlg.cbport->setCurrentIndex(4);
    return Tlintrexsetupdlg::mrOk;
  });
  f.btsetup->click();
  EXPECT_EQ(f.lx->port(), TLintrex::Enum_lx_port(4));
  EXPECT_EQ(f.lx->deviceid(), QString());
  EXPECT_TRUE(FileBytes(IniFile()).startsWith("port=COM5\n"));
  EXPECT_TRUE(FileBytes(IniFile()).endsWith("\ndevice=\n"));
}

// While connected the window shows the port in use; after a refused open the box keeps its
// text and caption and shows the cause beneath.
class WindowStatus : public FormTest {
 protected:
  TPtyPair pty;
  TComEnv env{1, pty.slavePath()};
};

TEST_F(WindowStatus, ThePortInUseShowsWhileConnected) {
  TForm1& f = MakeForm();
  f.show();
  auto* status = f.findChild<TPortStatusLabel*>(QStringLiteral("lbport"));
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->isVisible());
  f.lx->setCustombaud(250000);
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  const QString expected = "COM1 · " + QString::fromStdString(pty.slavePath()) + " · 250000 8N1";
  EXPECT_EQ(status->Status(), expected);
  EXPECT_EQ(status->Shown(), expected);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->accessibleName(), expected);
  f.btconnect->click();
  EXPECT_FALSE(f.lx->connect());
  EXPECT_EQ(status->Status(), "");
  EXPECT_FALSE(status->isVisible());
}

TEST_F(WindowStatus, ARefusedOpenShowsItsCauseBeneathTheBoxsText) {
  TForm1& f = MakeForm();
  f.show();
  f.lx->setBytesize(TLintrex::SEVEN);  // a pseudo-terminal carries 8-bit characters only
  ClearBoxes();
  f.btconnect->click();
  EXPECT_FALSE(f.lx->connect());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, "Can't open port");
  EXPECT_EQ(MessageBoxes()[0].caption, "COM1");
  EXPECT_EQ(MessageBoxes()[0].informative,
            "COM1: " + QString::fromStdString(pty.slavePath()) +
                ": 7 data bits are not supported by this device (it gave 8)");
  EXPECT_EQ(f.btconnect->text(), QStringLiteral("打开串口"));
  EXPECT_FALSE(f.findChild<TPortStatusLabel*>(QStringLiteral("lbport"))->isVisible());
}

}  // namespace
