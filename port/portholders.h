// Why a device cannot be opened, in words that name the cause: the programs that hold it,
// ModemManager probing it, brltty having claimed it, or a group membership that this login
// does not have yet. Read from /proc and /etc/group without opening the device.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct TPortHolder {
  pid_t pid = 0;
  std::string program;  // the process's name, /proc/<pid>/comm
};

// Where the causes are read from; tests point them at a private copy.
struct TCauseSources {
  std::string proc = "/proc";
  std::string groupFile = "/etc/group";
};

// The process ids that hold a flock lock on the file `st` describes, as <proc>/locks lists
// them.
std::vector<pid_t> FlockPids(const struct stat& st, const std::string& proc = "/proc");

// The other processes that have `path` open or hold its flock lock, by process id, found
// through <proc>/*/fd (only the processes this user may look into) and <proc>/locks (all).
// This process is never listed.
std::vector<TPortHolder> PortHolders(const std::string& path, const TCauseSources& sources = {});

// The group in `groupFile` that owns `path` when this process may not open it, the group
// may, and the group lists this process's user as a member but the process does not have it (the
// login began before the user was added); else empty.
std::string StaleDeviceGroup(const std::string& path, const TCauseSources& sources = {});

// The cause of a refused open of `path` where one can be named, else empty:
// "ModemManager is probing this device, try again in a few seconds",
// "brltty (a braille display driver) has claimed this adapter",
// "held by picocom (pid 4242)", or
// "you are in the dialout group, but this login started before you were added: log out and in
// again".
std::string DeviceRefusalCause(const std::string& path, const TCauseSources& sources = {});
