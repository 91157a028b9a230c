// Why an open failed, as the user needs to know it: no device, a device held by another
// program, a device this user may not open; the errno of failed reads and waits; the access
// check the settings dialog makes before anyone tries; the trace for reports from the field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comerror.h"
#include "portaccess.h"
#include "ptypair.h"
#include "termiosport.h"

namespace {

// Set in the copy of this program that runs as the unprivileged user: the device to try.
constexpr const char* kNobodyDevice = "KELMORA_TEST_NOBODY_DEVICE";

std::string SelfPath() {
  std::array<char, 4096> path{};
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

// Runs `command` and returns its exit status and everything it wrote.
int RunCommand(const std::string& command, std::string& output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return -1;
  std::array<char, 512> chunk{};
  size_t n = 0;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    output.append(chunk.data(), n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenErrors, NoSuchDevice) {
  const std::string path = "/nonexistent/ttyKELMORA";
  TComEnv env(7, path);
  EXPECT_EQ(OpenComPort("COM7"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ComLastError(), ENOENT);
  EXPECT_EQ(OpenFailureLine("COM7", path, ComLastError()),
            "COM7: /nonexistent/ttyKELMORA: No such file or directory (no such device; is the "
            "adapter plugged in?)");
  EXPECT_EQ(DeviceAccessError(path), ENOENT);
  // A name that stands for no device at all.
  EXPECT_EQ(OpenFailureLine("COM3", "", ENODEV),
            "COM3: no device: No such device (no serial device for this port name)");
}

TEST(OpenErrors, DeviceHeldByAnotherOpener) {
  TPtyPair pty;
  TComEnv env(1, pty.slavePath());
  EXPECT_EQ(DeviceAccessError(pty.slavePath()), 0);
  HCOM first = OpenComPort("COM1");
  ASSERT_TRUE(first);
  EXPECT_EQ(ComLastError(), 0);

  EXPECT_EQ(OpenComPort("COM1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ComLastError(), EBUSY);
  EXPECT_EQ(OpenFailureLine("COM1", pty.slavePath(), ComLastError()),
            "COM1: " + pty.slavePath() + ": Device or resource busy (held by another program)");
  // The dialog sees it before anyone tries: the holder's lock is listed.
  EXPECT_EQ(DeviceAccessError(pty.slavePath()), EBUSY);

  first->Close();
  EXPECT_EQ(DeviceAccessError(pty.slavePath()), 0);
  HCOM again = OpenComPort("COM1");
  EXPECT_TRUE(again);
  if (again)
    again->Close();
}

// The checks of a device this user may not open.
void ExpectPermissionDenied(const std::string& path) {
  EXPECT_EQ(DeviceAccessError(path), EACCES);
  TComEnv env(2, path);
  EXPECT_EQ(OpenComPort("COM2"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ComLastError(), EACCES);
  EXPECT_EQ(OpenFailureLine("COM2", path, ComLastError()),
            "COM2: " + path + ": Permission denied (add your user to the dialout group)");
}

// Root opens everything, so as root the case runs in a copy of this test program started as
// the unprivileged user (uid and gid 65534), on a pseudo-terminal that root owns.
TEST(OpenErrors, DeviceThisUserMayNotOpen) {
  if (const char* device = std::getenv(kNobodyDevice)) {
    ASSERT_NE(geteuid(), 0u);
    ExpectPermissionDenied(device);
    return;
  }
  if (geteuid() != 0) {
    // Already unprivileged: a device node is not needed to meet the permission check.
    char dir[] = "/tmp/kelmora-perm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/ttyLOCKED";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0000);
    ASSERT_GE(fd, 0);
    close(fd);
    ExpectPermissionDenied(path);
    unlink(path.c_str());
    rmdir(dir);
    return;
  }
  TPtyPair pty;
  struct stat st {};
  ASSERT_EQ(stat(pty.slavePath().c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & S_IWOTH, 0u) << "the test device must be closed to other users";
  // The unprivileged user may not reach the build tree (a checkout in a private folder): it
  // runs a copy of this program in a folder of its own.
  char dir[] = "/tmp/kelmora-perm-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chmod(dir, 0755), 0);
  const std::string self = std::string(dir) + "/portopen_test";
  std::string output;
  ASSERT_EQ(RunCommand("cp '" + SelfPath() + "' " + self, output), 0) << output;
  const int status = RunCommand(std::string("env ") + kNobodyDevice + "=" + pty.slavePath() +
                                    " setpriv --reuid=65534 --regid=65534 --clear-groups " + self +
                                    " --gtest_filter=OpenErrors.DeviceThisUserMayNotOpen",
                                output);
  unlink(self.c_str());
  rmdir(dir);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(PortErrors, FailedCallsKeepTheirErrno) {
  TPtyPair pty;
  HCOM port = OpenTermiosPort(pty.slavePath());
  ASSERT_TRUE(port);
  TCommTimeouts timeouts{1, 10, 10, 0, 0};
  port->SetTimeouts(timeouts);
  port->SetMask(EV_RXCHAR);

  // The peer hangs up: waits, reads and writes fail with the device's error.
  pty.hangup();
  uint32_t mask = 0;
  ASSERT_EQ(port->WaitEvent(mask), TIoStart::Pending);
  SetComLastError(0);
  EXPECT_FALSE(port->WaitEventResult(mask));
  EXPECT_EQ(ComLastError(), EIO);
  uint8_t byte = 0;
  uint32_t count = 0;
  SetComLastError(0);
  EXPECT_EQ(port->Read(&byte, 1, count), TIoStart::Failed);
  EXPECT_EQ(ComLastError(), EIO);
  SetComLastError(0);
  EXPECT_EQ(port->Write(&byte, 1, count), TIoStart::Failed);
  EXPECT_EQ(ComLastError(), EIO);

  // After the close every call fails as cancelled.
  port->Close();
  SetComLastError(0);
  EXPECT_FALSE(port->WaitEventResult(mask));
  EXPECT_EQ(ComLastError(), ECANCELED);
}

TEST(PortTrace, EveryCallAndItsResultOnOneLine) {
  TPtyPair pty;
  TComEnv env(1, pty.slavePath());
  TComEnv missing(4, "/nonexistent/ttyKELMORA");
  setenv("KELMORA_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  HCOM port = OpenComPort("COM1");
  EXPECT_EQ(OpenComPort("COM4"), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(port);
  port->SetMask(EV_RXCHAR | EV_BREAK | EV_ERR);
  port->SetTimeouts({0xFFFFFFFFu, 0, 0, 0, 0});  // reads return at once
  uint8_t byte = 0;
  uint32_t got = 0;
  port->Read(&byte, 1, got);
  port->Close();
  port->Read(&byte, 1, got);
  const std::string trace = testing::internal::GetCapturedStderr();
  unsetenv("KELMORA_TRACE");

  for (const std::string& line : {
           "kelmora: COM1 Open " + pty.slavePath() + " -> ok\n",
           std::string("kelmora: COM4 Open /nonexistent/ttyKELMORA -> failed: No such file or "
                       "directory (no such device; is the adapter plugged in?)\n"),
           std::string("kelmora: COM1 SetMask(0x00C1) -> ok\n"),
           std::string("kelmora: COM1 Read(1) -> completed got=0\n"),
           std::string("kelmora: COM1 Close\n"),
           std::string("kelmora: COM1 Read(1) -> failed: Operation canceled got=0\n"),
       }) {
    EXPECT_NE(trace.find(line), std::string::npos) << "missing: " << line << "in:\n" << trace;
  }

  // Without the variable nothing is written.
  testing::internal::CaptureStderr();
  HCOM quiet = OpenComPort("COM1");
  ASSERT_TRUE(quiet);
  quiet->Close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The line settings as the component writes them at every open, on a pseudo-terminal: every
// failure names its cause (a pseudo-terminal has no modem lines), and a setting the driver did
// not take (mark parity: a pseudo-terminal clears PARENB) is named with what it has instead.
TEST(PortTrace, ConfigurationFailuresKeepTheirCauseAndSettingsNotTakenAreNamed) {
  TPtyPair pty;
  TComEnv env(5, pty.slavePath());
  setenv("KELMORA_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  HCOM port = OpenComPort("COM5");
  ASSERT_TRUE(port);
  TDcb dcb;
  EXPECT_TRUE(port->GetState(dcb));
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  EXPECT_FALSE(port->SetState(dcb));
  EXPECT_EQ(ComLastError(), ENOTTY) << "the cause stays for the caller";
  port->Close();
  const std::string trace = testing::internal::GetCapturedStderr();
  unsetenv("KELMORA_TRACE");

  EXPECT_EQ(trace.find("Unknown error"), std::string::npos) << trace;
  for (const std::string& line : {
           "kelmora: " + pty.slavePath() +
               " DTR and RTS off at open -> failed: Inappropriate ioctl for device (not a serial "
               "device)\n",
           std::string("kelmora: COM5 SetState(baud=9600 bits=8 parity=3 stop=0) -> failed: "
                       "Inappropriate ioctl for device (not a serial device)\n"),
           std::string("kelmora: COM5 SetState: the driver did not take parity=3, it has "
                       "parity=0\n"),
       }) {
    EXPECT_NE(trace.find(line), std::string::npos) << "missing: " << line << "in:\n" << trace;
  }
  // The drop of DTR and RTS comes first of all, before the open is reported.
  EXPECT_LT(trace.find("DTR and RTS off at open"), trace.find("COM5 Open"));
  EXPECT_EQ(trace.find("did not take baud"), std::string::npos) << trace;
}

}  // namespace
