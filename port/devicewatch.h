// Waiting for a device node to come back without polling: inotify on the folder that holds the
// device's path (for a node under /dev also /dev and /dev/serial/by-id), so that a node or a
// link going or coming, or a change of a node's group and mode, wakes the waiter. The descriptor is
// polled by whoever waits (the component's event loop); nothing here runs a thread.
#pragma once

#include <string>
#include <vector>

class TDeviceWatch {
 public:
  // Watches the folders of `path`; fd() is -1 when none could be watched.
  explicit TDeviceWatch(const std::string& path);
  ~TDeviceWatch();
  TDeviceWatch(const TDeviceWatch&) = delete;
  TDeviceWatch& operator=(const TDeviceWatch&) = delete;

  // Readable when something changed in a watched folder. Non-blocking, close-on-exec.
  int fd() const { return fd_; }
  // Reads every event queued; true when there was one.
  bool Take();
  // The folders watched.
  const std::vector<std::string>& Folders() const { return folders_; }

 private:
  int fd_ = -1;
  std::vector<std::string> folders_;
};
