#include "devicewatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// A node appears (IN_CREATE), a link is put in place by rename (IN_MOVED_TO), udev gives a
// new node its group and mode a moment after creating it (IN_ATTRIB); and the node or link goes
// (IN_DELETE, IN_MOVED_FROM), which the waiter must see before it takes the device as back.
constexpr uint32_t kChanges = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM;

// The folders that show `path` coming back. A node under /dev may come back as a link in
// /dev/serial/by-id, which udev creates after the node; a path elsewhere (a link a user or a
// test keeps) only through its own folder. The node a link pointed at is not watched: its
// folder may be /dev/pts, where every terminal opened on the system would wake the waiter.
std::vector<std::string> FoldersOf(const std::string& path) {
  std::vector<std::string> folders;
  const fs::path absolute = fs::absolute(fs::path(path)).lexically_normal();
  folders.push_back(absolute.parent_path().string());
  if (absolute.string().rfind("/dev/", 0) == 0) {
    for (const char* extra : {"/dev", "/dev/serial/by-id"})
      folders.emplace_back(extra);
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}
}  // namespace

TDeviceWatch::TDeviceWatch(const std::string& path) {
  if (path.empty())
    return;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0)
    return;
  for (const std::string& folder : FoldersOf(path)) {
    // A folder that does not exist yet (/dev/serial/by-id before the first adapter) is left
    // out: /dev shows the node itself.
    if (inotify_add_watch(fd_, folder.c_str(), kChanges | IN_ONLYDIR) >= 0)
      folders_.push_back(folder);
  }
  if (folders_.empty()) {
    ::close(fd_);
    fd_ = -1;
  }
}

TDeviceWatch::~TDeviceWatch() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool TDeviceWatch::Take() {
  if (fd_ < 0)
    return false;
  // What changed is looked up afresh by the waiter, so the events only need to be read.
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return changed;
    changed = true;
  }
}
