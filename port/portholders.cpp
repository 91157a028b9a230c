/*
 * Looks for the cause of a refused open in the process folders, the kernel's lock list and the
 * group file. DeviceRefusalCause asks PortHolders first and turns to StaleDeviceGroup only when no
 * holder was found. PortHolders joins the pids from FlockPids with those whose descriptors HasOpen
 * matches. Nothing is kept between calls, so an answer is a snapshot, and what cannot be read
 * counts as not found rather than as an error.
 */
#include "portholders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The same file as `st`: the same inode, or the same character device through another node.
bool SameFile(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return true;
  // st_rdev names a device only on device nodes; without the type checks, two ordinary files that
  // both have 0 there would match.
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// Empty text is refused too, so the number conversions below never start on text without a digit.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Empty when the process has ended meanwhile. The kernel cuts this name to 15 characters, which
// "ModemManager" and "brltty" fit within.
std::string ProgramOf(const fs::path& proc, pid_t pid) {
  std::ifstream in(proc / std::to_string(pid) / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Whether process `pidDir` has the file `st` (named `target` by its canonical path) open. The
// fd links are compared by name first; only links into /dev are looked at with stat, so a
// descriptor on a slow file system is never touched.
bool HasOpen(const fs::path& pidDir, const struct stat& st, const fs::path& target) {
  // A folder that may not be read, or whose process has ended, sets `ec` and skips the loop, so
  // false means "not seen open".
  std::error_code ec;
  for (fs::directory_iterator it(pidDir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, which would end the loop: a descriptor closed during the scan costs
    // only its own entry.
    std::error_code linkError;
    const fs::path link = fs::read_symlink(it->path(), linkError);
    if (linkError)
      continue;
    if (link == target)
      return true;
    struct stat other {};
    if (link.string().rfind("/dev/", 0) == 0 && stat(it->path().c_str(), &other) == 0 &&
        SameFile(st, other)) {
      return true;
    }
  }
  return false;
}

bool InProcessGroups(gid_t gid) {
  // Asked separately because getgroups need not include the effective group.
  if (getegid() == gid)
    return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0)
    return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  // The second call can fail if the list has grown since it was counted; the check on `got` keeps
  // -1 out of the iterator arithmetic.
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

std::string UserName() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are tested. The name points into
  // `buffer` and is copied on return.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  return found->pw_name;
}

// Whether the ","-separated member list `members` names `user`.
bool ListsMember(const std::string& members, const std::string& user) {
  std::istringstream in(members);
  for (std::string member; std::getline(in, member, ',');) {
    if (member == user)
      return true;
  }
  return false;
}

}  // namespace

// <proc>/locks lists a lock as "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF", the file as
// major:minor (hex):inode.
std::vector<pid_t> FlockPids(const struct stat& st, const std::string& proc) {
  std::vector<pid_t> pids;
  std::ifstream locks(fs::path(proc) / "locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    // A process still waiting for a lock has "->" as its second field, so it is not taken for a
    // holder.
    if (!(fields >> number >> kind) || kind != "FLOCK")
      continue;
    if (!(fields >> mode >> access >> pid >> file) || pid <= 0)
      continue;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    // "00:05:87" gives major 0, minor 5, inode 87. They are compared with st_dev, the file system
    // holding the node, not with the device's own st_rdev.
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 &&
        major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino) {
      pids.push_back(static_cast<pid_t>(pid));
    }
  }
  return pids;
}

std::vector<TPortHolder> PortHolders(const std::string& path, const TCauseSources& sources) {
  std::vector<TPortHolder> holders;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return holders;
  const fs::path proc(sources.proc);
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  const pid_t self = getpid();
  std::vector<pid_t> pids = FlockPids(st, sources.proc);
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!AllDigits(name))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != self && HasOpen(it->path(), st, target))
      pids.push_back(pid);
  }
  // A process that both holds the lock and has the device open is in the list twice; unique drops
  // only neighbours, so the sort must come first.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  for (const pid_t pid : pids) {
    if (pid != self)
      holders.push_back({pid, ProgramOf(proc, pid)});
  }
  return holders;
}

std::string StaleDeviceGroup(const std::string& path, const TCauseSources& sources) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return {};
  // Only a refused open has a cause, and joining the group helps only where the group may
  // read and write the device.
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
    return {};
  // Both bits are needed: mode 0660 goes on, 0640 ends here.
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || InProcessGroups(st.st_gid))
    return {};
  const std::string user = UserName();
  if (user.empty())
    return {};
  std::ifstream in(sources.groupFile);
  for (std::string line; std::getline(in, line);) {
    // "dialout:x:20:alice,bob"
    std::istringstream fields(line);
    std::string name, password, gid, members;
    if (!std::getline(fields, name, ':') || !std::getline(fields, password, ':') ||
        !std::getline(fields, gid, ':') || !AllDigits(gid)) {
      continue;
    }
    // Left unchecked, since a group without members has nothing after its last colon; `members` is
    // then empty and matches no user.
    std::getline(fields, members);
    if (std::stoul(gid) == st.st_gid && ListsMember(members, user))
      return name;
  }
  return {};
}

std::string DeviceRefusalCause(const std::string& path, const TCauseSources& sources) {
  const std::vector<TPortHolder> holders = PortHolders(path, sources);
  // Each known program gets its own pass over all holders, so ModemManager is named even when
  // brltty or another holder has a lower pid.
  for (const TPortHolder& holder : holders) {
    if (holder.program == "ModemManager")
      return "ModemManager is probing this device, try again in a few seconds";
  }
  for (const TPortHolder& holder : holders) {
    if (holder.program == "brltty")
      return "brltty (a braille display driver) has claimed this adapter";
  }
  if (!holders.empty()) {
    std::string text = "held by ";
    for (size_t i = 0; i < holders.size(); ++i) {
      const TPortHolder& holder = holders[i];
      text += (i == 0 ? "" : ", ") +
              (holder.program.empty() ? std::string("a program") : holder.program) + " (pid " +
              std::to_string(holder.pid) + ")";
    }
    return text;
  }
  const std::string group = StaleDeviceGroup(path, sources);
  if (!group.empty()) {
    return "you are in the " + group +
           " group, but this login started before you were added: log out and in again";
  }
  return {};
}
