// Why an open failed, as the user needs to know it: no device, a device held by another
// program, a device this user may not open; the errno of failed reads and waits; the access
// check the settings dialog makes before anyone tries; the trace for reports from the field.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "comerror.h"
#include "portaccess.h"
#include "portholders.h"
#include "ptypair.h"
#include "seed.h"
#include "termiosport.h"

namespace {

// Set in the copy of this program that runs as the unprivileged user: the device to try.
constexpr const char* kNobodyDevice = "KELMORA_TEST_NOBODY_DEVICE";
// Set in the copy that runs as the unprivileged user with a private /etc/group: the device, and
// the folder of the group files it also tries.
constexpr const char* kStaleDevice = "KELMORA_TEST_STALE_DEVICE";
constexpr const char* kStaleGroups = "KELMORA_TEST_STALE_GROUPS";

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

// A process of another program that holds a device open: a copy of sleep under the name
// `program`, started with the device as its standard input (no lock, as ModemManager and most
// serial tools open it). Killed when the object goes.
class TOtherHolder {
 public:
  TOtherHolder(const std::string& program, const std::string& device) {
    char dir[] = "/tmp/kelmora-holder-XXXXXX";
    if (mkdtemp(dir) == nullptr)
      return;
    dir_ = dir;
    const std::string copy = dir_ + "/" + program;
    std::filesystem::copy_file("/bin/sleep", copy);
    chmod(copy.c_str(), 0755);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK,
                                     0);
    char seconds[] = "60";
    char* argv[] = {const_cast<char*>(copy.c_str()), seconds, nullptr};
    char* envp[] = {nullptr};
    if (posix_spawn(&pid_, copy.c_str(), &actions, nullptr, argv, envp) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it runs as itself with the device open; a child that never gets there fails
    // the wait's limit, not the test run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < limit) {
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string name;
      std::getline(comm, name);
      std::error_code ec;
      const auto fd = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/fd/0", ec);
      if (name == program.substr(0, 15) && !ec && fd == std::filesystem::canonical(device, ec)) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~TOtherHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty())
      std::filesystem::remove_all(dir_, ec);
  }
  TOtherHolder(const TOtherHolder&) = delete;
  TOtherHolder& operator=(const TOtherHolder&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// Another process holds the device open without a lock: the dialog's line names it, and for
// ModemManager and brltty says what is going on instead. The open itself is not refused.
TEST(OpenCauses, AnotherProcessHoldingTheDeviceIsNamed) {
  struct TCase {
    const char* program;
    std::string expected;  // "<pid>" stands for the holder's process id
  };
  const TCase cases[] = {
      {"ModemManager", "ModemManager is probing this device, try again in a few seconds"},
      {"brltty", "brltty (a braille display driver) has claimed this adapter"},
      {"picocom", "held by picocom (pid <pid>)"},
      {"a-very-long-program-name", "held by a-very-long-pro (pid <pid>)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.program);
    TPtyPair pty;
    EXPECT_EQ(DeviceErrorText(DeviceAccessError(pty.slavePath()), pty.slavePath()), "");
    TOtherHolder holder(c.program, pty.slavePath());
    ASSERT_TRUE(holder.ready());
    std::string expected = c.expected;
    if (const size_t at = expected.find("<pid>"); at != std::string::npos)
      expected.replace(at, 5, std::to_string(holder.pid()));
    EXPECT_EQ(DeviceAccessError(pty.slavePath()), 0);
    EXPECT_EQ(DeviceErrorText(0, pty.slavePath()), expected);
    const std::vector<TPortHolder> holders = PortHolders(pty.slavePath());
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, holder.pid());
  }
}

// Any program name a process can have, holding any of several devices: each device names its
// own holder and no other.
TEST(OpenCauses, RandomHoldersAreNamedOnTheirOwnDeviceOnly) {
  std::mt19937_64 random(Seed("RandomHoldersAreNamedOnTheirOwnDeviceOnly"));
  const std::string chars = "abcxyzABCXYZ0189_.-+";
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::string name;
    for (size_t i = 0, n = 1 + random() % 20; i < n; ++i)
      name += chars[random() % chars.size()];
    if (name == "." || name == "..")
      name += "x";
    TPtyPair held;
    TPtyPair free;
    TOtherHolder holder(name, held.slavePath());
    ASSERT_TRUE(holder.ready()) << name;
    EXPECT_EQ(DeviceErrorText(0, held.slavePath()),
              "held by " + name.substr(0, 15) + " (pid " + std::to_string(holder.pid()) + ")");
    EXPECT_EQ(DeviceErrorText(0, free.slavePath()), "");
  }
}

// Another process holds the device's lock: the open is refused, and the line and the box say
// which program holds it. Once it is gone nothing stands in the way.
TEST(OpenCauses, ALockHeldByAnotherProcessNamesItsProgramAndPid) {
  TPtyPair pty;
  TComEnv env(1, pty.slavePath());
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "kelmoraholder");
    const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1)
      _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  char ok = 0;
  const bool started = poll(&wait, 1, 10000) == 1 && read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
  if (started) {
    const std::string cause = "held by kelmoraholder (pid " + std::to_string(child) + ")";
    EXPECT_EQ(DeviceAccessError(pty.slavePath()), EBUSY);
    EXPECT_EQ(DeviceErrorText(EBUSY, pty.slavePath()), "Device or resource busy (" + cause + ")");
    EXPECT_EQ(OpenComPort("COM1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ComLastError(), EBUSY);
    EXPECT_EQ(OpenFailureLine("COM1", pty.slavePath(), ComLastError()),
              "COM1: " + pty.slavePath() + ": Device or resource busy (" + cause + ")");
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(started);
  EXPECT_EQ(DeviceAccessError(pty.slavePath()), 0);
  EXPECT_EQ(DeviceErrorText(0, pty.slavePath()), "");
}

// In the copy that runs as the unprivileged user, whose /etc/group lists it in the device's
// group while the process has no groups: the stale login is the cause; group files that do
// not list the user, or list it in another group, leave the plain hint.
void ExpectStaleGroup(const std::string& device, const std::string& groups) {
  const std::string stale =
      "you are in the dialout group, but this login started before you were added: log out and "
      "in again";
  ASSERT_NE(geteuid(), 0u);
  EXPECT_EQ(DeviceAccessError(device), EACCES);
  EXPECT_EQ(StaleDeviceGroup(device), "dialout");
  TComEnv env(2, device);
  EXPECT_EQ(OpenComPort("COM2"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ComLastError(), EACCES);
  EXPECT_EQ(OpenFailureLine("COM2", device, ComLastError()),
            "COM2: " + device + ": Permission denied (" + stale + ")");

  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  const std::string gid = std::to_string(st.st_gid);
  struct TCase {
    const char* what;
    std::string file;
    std::string group;
  };
  const TCase cases[] = {
      {"among other members", "dialout:x:" + gid + ":alice,nobody,bob\n", "dialout"},
      {"the group under another name", "uucp:x:" + gid + ":nobody\n", "uucp"},
      {"another user only", "dialout:x:" + gid + ":alice,nobody2\n", ""},
      {"the user in another group", "dialout:x:" + gid + ":\nplugdev:x:46:nobody\n", ""},
      {"a broken line before the right one", "garbage\ndialout:x:" + gid + ":nobody\n", "dialout"},
      {"no group file", "", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string file = groups + "/group" + std::to_string(i);
    if (!cases[i].file.empty())
      std::ofstream(file) << cases[i].file;
    EXPECT_EQ(StaleDeviceGroup(device, {"/proc", file}), cases[i].group);
  }
}

// The user was added to the device's group after this login began: run as the unprivileged
// user without groups, in a mount namespace whose /etc/group lists it in the device's group.
TEST(OpenCauses, AGroupJoinedAfterTheLoginSaysToLogInAgain) {
  if (const char* device = std::getenv(kStaleDevice)) {
    ExpectStaleGroup(device, std::getenv(kStaleGroups));
    return;
  }
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for the mount namespace and the user change";
  std::string output;
  if (RunCommand("unshare -m true", output) != 0)
    GTEST_SKIP() << "no mount namespaces here: " << output;
  TPtyPair pty;
  const group* dialout = getgrnam("dialout");
  const gid_t gid = dialout != nullptr ? dialout->gr_gid : 20;
  ASSERT_EQ(chown(pty.slavePath().c_str(), 0, gid), 0);
  ASSERT_EQ(chmod(pty.slavePath().c_str(), 0660), 0);
  char dir[] = "/tmp/kelmora-stale-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chmod(dir, 0777), 0);
  const std::string self = std::string(dir) + "/portopen_test";
  ASSERT_EQ(RunCommand("cp '" + SelfPath() + "' " + self, output), 0) << output;
  // The system's groups with dialout's line replaced by one that lists the user.
  const std::string groupFile = std::string(dir) + "/etc-group";
  {
    std::ifstream in("/etc/group");
    std::ofstream out(groupFile);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("dialout:", 0) != 0)
        out << line << "\n";
    }
    out << "dialout:x:" << gid << ":nobody\n";
  }
  chmod(groupFile.c_str(), 0644);
  const std::string inner = std::string("mount --bind ") + groupFile + " /etc/group && exec env " +
                            kStaleDevice + "=" + pty.slavePath() + " " + kStaleGroups + "=" + dir +
                            " setpriv --reuid=65534 --regid=65534 --clear-groups " + self +
                            " --gtest_filter=OpenCauses.AGroupJoinedAfterTheLoginSaysToLogInAgain";
  const int status = RunCommand("timeout 60 unshare -m sh -c '" + inner + "'", output);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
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
