#include "folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {
// A save takes milliseconds; a holder that keeps the lock this long is stuck, not saving.
constexpr auto kPatience = std::chrono::seconds(2);
constexpr auto kRetry = std::chrono::milliseconds(5);
}  // namespace

TFolderLock::TFolderLock(const QString& folder) {
  // A folder opens for reading even where this user may not write in it, and flock takes any
  // descriptor, so the lock works beside a file that is rewritten in place too.
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(kRetry);
  }
  fd_ = fd;
}

TFolderLock::~TFolderLock() {
  if (fd_ >= 0)
    ::close(fd_);  // closing the last descriptor releases the lock
}
