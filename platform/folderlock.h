// An advisory lock on a folder, held while a file in it is read and rewritten, so that two
// processes that rewrite the same file at the same moment take turns instead of each writing
// over what the other just read.
#pragma once

#include <QString>

class TFolderLock {
 public:
  // Waits a short while for the lock. Best effort: where the folder cannot be opened or its
  // file system takes no locks, or another holder keeps it far longer than a save takes, the
  // caller goes on without it.
  explicit TFolderLock(const QString& folder);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
